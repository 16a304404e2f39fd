// File stems, header values and id normalisation: pure text rules.

#include <gtest/gtest.h>

#include "assets/template_headers.hpp"
#include "assets/template_ids.hpp"

namespace quorvane::assets {
namespace {

TEST(TemplateFileStem, CutsTheLastComponentAtItsFinalDot) {
  struct Case {
    const char* name;
    const char* stem;
  } cases[] = {
      {"toc.html", "toc"},        {"a.b.html", "a.b"},          {".html", ".html"}, {"toc", "toc"},
      {"folder/toc.html", "toc"}, {"folder\\toc.html", "toc"},  {"", ""},           {"..", ".."},
      {"folder/", "folder"},      {"folder/toc.html/.", "toc"}, {".", "."},         {"/", "/"},
      {"a/..", "a/.."},           {"目次.html", "目次"},
  };
  for (const auto& c : cases) EXPECT_EQ(template_file_stem(c.name), c.stem) << c.name;
}

TEST(TemplateHeaderValue, ReadsTheFirstLineHoldingTheMarker) {
  struct Case {
    const char* text;
    const char* marker;
    const char* value;
  } cases[] = {
      // Indented header lines, as one built-in block has them.
      {"  <!-- BLOCK_NAME: 固定ページリンク一覧 -->\n  <!-- BLOCK_GROUP: design -->\n",
       "BLOCK_NAME:", "固定ページリンク一覧"},
      {"<!-- ALLOWED_AREA: body, footer -->\n", "ALLOWED_AREA:", "body, footer"},
      // Nothing between marker and end of comment is an empty value, not the default.
      {"<!-- BLOCK_GROUP:   -->\n", "BLOCK_GROUP:", ""},
      {"<p>no headers</p>\n", "BLOCK_GROUP:", "design"},
      // CR line ends, no comment end, ideographic space around the value.
      {"<!-- BLOCK_NAME: A -->\r\n", "BLOCK_NAME:", "A"},
      {"x BLOCK_NAME:\u3000名前\u3000\n", "BLOCK_NAME:", "名前"},
      // A second marker on the same line ends the value; the first line wins.
      {"BLOCK_NAME: one BLOCK_NAME: two\nBLOCK_NAME: three", "BLOCK_NAME:", "one"},
      // The marker is case-sensitive and includes its colon.
      {"<!-- block_name: lower -->\n<!-- BLOCK_NAME -->\n", "BLOCK_NAME:", "design"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(template_header_value(c.text, c.marker, "design"), c.value) << c.text;
  }
}

TEST(NormalizeTemplateId, KeepsLettersDigitsAndHyphensOfAnyScript) {
  struct Case {
    const char* input;
    const char* id;
  } cases[] = {
      {"  My Block! ", "my_block_"},
      {"a.b", "a_b"},
      {"目次-2", "目次-2"},
      {"Dark Theme", "dark_theme"},
      {"ブログ・テーマ", "ブログ_テーマ"},  // the middle dot is punctuation
      {"ＡＢＣ１２", "ａｂｃ１２"},         // full-width letters lower-cased, digits kept
      {"\u3000ab\u3000cd\u3000", "ab_cd"},  // ideographic spaces trimmed, inner one replaced
      {"e\u0301", "e_"},                    // a combining mark is neither letter nor digit
      {"\u00C9t\u00C9", "\u00e9t\u00e9"},   // precomposed letters lower-case and stay
      {"ΣΑΣ", "σας"},                       // Unicode rules, final sigma included
      {"İx", "i_x"},                        // full mapping gives i + U+0307, a combining mark
      {"Ⅻ-½", "ⅻ-½"},                       // letter numbers and other numbers are numbers
      {"😀", "_"},                           // several bytes, one '_'
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_template_id(c.input), c.id) << c.input;
}

TEST(NormalizeTemplateId, TurnsAnInvalidByteIntoOneUnderscore) {
  EXPECT_EQ(normalize_template_id(std::string("a\xff"
                                              "b")),
            "a_b");
}

TEST(PresetDefaultMetadata, ParsesTheFourthAndLaterFieldsOfTheFirstPresetLine) {
  struct Case {
    const char* html;
    const char* metadata;
  } cases[] = {
      {"<!-- BLOCK_PRESET: p-1 | Label | kind | {\"a\": \"x|y\", \"b\": 1} -->\n",
       R"({"a":"x|y","b":1})"},
      {"<!-- BLOCK_PRESET: p-1 | Label | kind -->\n", "{}"},
      {"<!-- BLOCK_PRESET: p-1 | L | k | {\"n\": 1} -->\n<!-- BLOCK_PRESET: p-2 | L | k | "
       "{\"n\": 2} -->\n",
       R"({"n":1})"},
      {"<!-- BLOCK_PRESET: p | L | k | not json -->\n", "{}"},
      {"<!-- BLOCK_PRESET: p | L | k | [1, 2] -->", "[1,2]"},
      {"<p>none</p>", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(preset_default_metadata(c.html)), c.metadata) << c.html;
  }
}

TEST(CreationProperties, SplitsPiecesIntoKeysAndLabels) {
  auto properties = creation_properties("<!-- CREATION_PROPERTY: a|A, b -->\n<p>");
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0].key, "a");
  EXPECT_EQ(properties[0].label, "A");
  EXPECT_EQ(properties[1].key, "b");
  EXPECT_EQ(properties[1].label, "b");

  auto trailing = creation_properties("<!-- CREATION_PROPERTY: x|X, -->");
  ASSERT_EQ(trailing.size(), 2u);
  EXPECT_EQ(trailing[1].key, "");
  EXPECT_EQ(trailing[1].label, "");

  EXPECT_TRUE(creation_properties("<p>none</p>").empty());
}

}  // namespace
}  // namespace quorvane::assets
