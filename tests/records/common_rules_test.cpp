// The rules every record shares, shown on the small request records.
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "records/record_reading.hpp"
#include "records/records.hpp"

namespace quorvane::records {
namespace {

using test_support::error_from_value;
using test_support::parsed;

template <class T>
std::string error_from_text(std::string_view text) {
  Result<T> record = from_text<T>(text);
  return record ? std::string("(read)") : record.error();
}

// An undeclared key is passed over in the object form, and the array form fills the members by
// position.
TEST(CommonRules, CropObjectAndArrayForms) {
  EXPECT_EQ(
      from_value<ImageCropParams>(parsed(R"({"x":1,"y":2,"width":3,"height":4,"extra":true})")),
      (ImageCropParams{1, 2, 3, 4}));
  EXPECT_EQ(from_value<ImageCropParams>(parsed("[1,2,3,4]")), (ImageCropParams{1, 2, 3, 4}));
  // 4294967295 is 2^32 - 1, the largest u32, and a height of 0 passes too: the reader checks kind
  // and range, not whether the crop makes sense.
  EXPECT_EQ(
      from_value<ImageCropParams>(parsed(R"({"x":0,"y":0,"width":4294967295,"height":0})"))->width,
      4294967295u);
}

TEST(CommonRules, ReaderErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A wrong element is reported before a short array: [1,"a",3] names the string, not the length
  // 3. A number written with a fraction or exponent stays floating point even when whole, so 1e3
  // is refused as 1000.0, and -0 counts as -0.0. Keys are matched by case, so "X" leaves `x`
  // missing. When both members are wrong, `x` is named although `y` stands first; the text reader
  // names `y` for the same input.
  const Case crop_cases[] = {
      {"[1,2]", "invalid length 2, expected struct ImageCropParams with 4 elements"},
      {"[]", "invalid length 0, expected struct ImageCropParams with 4 elements"},
      {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {"[1,\"a\",3]", "invalid type: string \"a\", expected u32"},
      {R"({"X":1,"y":2,"width":3,"height":4})", "missing field `x`"},
      {"{}", "missing field `x`"},
      {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
      {R"({"x":1,"y":2,"width":-1,"height":4})", "invalid value: integer `-1`, expected u32"},
      {R"({"x":1,"y":2,"width":5.0,"height":4})",
       "invalid type: floating point `5.0`, expected u32"},
      {R"({"x":1,"y":2,"width":"12","height":4})", "invalid type: string \"12\", expected u32"},
      {R"({"x":1,"y":2,"width":null,"height":4})", "invalid type: null, expected u32"},
      {R"({"x":1,"y":2,"width":4294967296,"height":4})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"x":1,"y":2,"width":1e3,"height":4})",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"x":1,"y":2,"width":[],"height":4})", "invalid type: sequence, expected u32"},
      {R"({"x":1,"y":2,"width":-0,"height":4})",
       "invalid type: floating point `-0.0`, expected u32"},
      {R"({"y":"b","x":"a"})", "invalid type: string \"a\", expected u32"},
      {"null", "invalid type: null, expected struct ImageCropParams"},
      {"\"x\"", "invalid type: string \"x\", expected struct ImageCropParams"},
      {"true", "invalid type: boolean `true`, expected struct ImageCropParams"},
  };
  for (const Case& each : crop_cases) {
    EXPECT_EQ(error_from_value<ImageCropParams>(each.text), each.error) << each.text;
  }
  // A number is not turned into a string, and template_type has no default to fall back on.
  const Case template_cases[] = {
      {R"({"id":"a","name":"b","html":5,"template_type":"block"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","name":"b","html":"c"})", "missing field `template_type`"},
      {"\"x\"", "invalid type: string \"x\", expected struct InternalTemplate"},
  };
  for (const Case& each : template_cases) {
    EXPECT_EQ(error_from_value<InternalTemplate>(each.text), each.error) << each.text;
  }
}

TEST(CommonRules, ArgumentReaders) {
  // A default json::Value is null, and the argument reader refuses it with the same words as
  // from_value.
  EXPECT_EQ(read_image_crop_argument(json::Value()).error(),
            "invalid type: null, expected struct ImageCropParams");
  EXPECT_EQ(read_image_crop_argument(parsed(R"({"x":1,"y":2,"width":3})")).error(),
            "missing field `height`");
  EXPECT_EQ(read_field<std::vector<InternalTemplate>>(parsed("{}")).error(),
            "invalid type: map, expected a sequence");
  const std::string good = R"({"id":"a","name":"b","html":"c","template_type":"theme"})";
  const std::string bad = R"({"id":"a","name":"b","html":"c"})";
  // One bad element fails the whole list, here the third after two good ones, and the message is
  // the element's own, with no index in it.
  EXPECT_EQ(
      read_field<std::vector<InternalTemplate>>(parsed("[" + good + "," + good + "," + bad + "]"))
          .error(),
      "missing field `template_type`");
  EXPECT_EQ(read_field<std::vector<InternalTemplate>>(parsed("[]"))->size(), 0u);
  EXPECT_EQ(
      read_field<std::vector<InternalTemplate>>(parsed("[" + good + "]"))->at(0).template_type,
      "theme");
}

TEST(CommonRules, PlainKinds) {
  EXPECT_EQ(read_field<std::string>(json::Value()).error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_field<std::string>(parsed("\"\"")).value(), "");
  EXPECT_EQ(read_field<std::int64_t>(parsed("-5")).value(), -5);
  EXPECT_EQ(read_field<std::int64_t>(parsed("5.0")).error(),
            "invalid type: floating point `5.0`, expected i64");
  EXPECT_EQ(read_field<std::int64_t>(parsed("\"5\"")).error(),
            "invalid type: string \"5\", expected i64");
  // One above the i64 maximum of 2^63 - 1. The parser still keeps it as an integer, so it is
  // refused as a value out of range and not as a wrong kind. The minimum, -2^63, fits.
  EXPECT_EQ(read_field<std::int64_t>(parsed("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_field<std::int64_t>(parsed("-9223372036854775808")).value(),
            std::numeric_limits<std::int64_t>::min());
  // Narrow kinds are checked, not wrapped: 256 would become 0 in eight bits.
  EXPECT_EQ(read_field<std::uint8_t>(parsed("256")).error(),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_field<std::uint8_t>(parsed("255")).value(), 255);
  EXPECT_EQ(read_field<std::int32_t>(parsed("-2147483649")).error(),
            "invalid value: integer `-2147483649`, expected i32");
  // There is no conversion to a boolean, neither from 1 nor from the text "true".
  EXPECT_EQ(read_field<bool>(parsed("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_field<bool>(parsed("\"true\"")).error(),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_field<std::vector<std::uint8_t>>(parsed("[1,300]")).error(),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_field<TextMap>(parsed(R"({"a":1})")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_field<TextMap>(parsed("[]")).error(), "invalid type: sequence, expected a map");
  // For these two kinds null is a proper value: the optional reads as empty and the json::Value
  // stays null, while a plain string refuses it.
  EXPECT_EQ(read_field<std::optional<std::string>>(json::Value()).value(), std::nullopt);
  EXPECT_EQ(read_field<json::Value>(json::Value()).value(), json::Value());
}

TEST(CommonRules, TextReaderPlacesAndDuplicates) {
  // The column here counts the characters already taken on the line. The second key ends at 11 and
  // its colon, the 12th, has been seen but not taken, hence 11.
  EXPECT_EQ(error_from_text<ImageCropParams>(R"({"x":1, "x":2})"),
            "duplicate field `x` at line 1 column 11");
  // The place of a repeat is the next token after the key, past white space.
  EXPECT_EQ(error_from_text<ImageCropParams>("{\"x\":1,\"x\"  \n :2}"),
            "duplicate field `x` at line 2 column 1");
  // Members are met in the order of the text, not sorted.
  EXPECT_EQ(error_from_text<ImageCropParams>(R"({"y":"b","x":"a"})"),
            "invalid type: string \"b\", expected u32 at line 1 column 8");
  EXPECT_EQ(error_from_text<ImageCropParams>("{\n\"x\":1}"),
            "missing field `y` at line 2 column 6");
  EXPECT_EQ(error_from_text<ImageCropParams>("[1,2]"),
            "invalid length 2, expected struct ImageCropParams with 4 elements at line 1 column 5");
  // The text reader stops after the fourth element and points at the first character it did not
  // expect: the 5 is the tenth. The value reader knows the whole array and reports length 5
  // instead.
  EXPECT_EQ(error_from_text<ImageCropParams>("[1,2,3,4,5]"),
            "trailing characters at line 1 column 10");
  EXPECT_EQ(error_from_text<ImageCropParams>("[1,2,3,4] x"),
            "trailing characters at line 1 column 11");
  // A wrong number is placed at its last digit, column 7. The wrong sequence in the next check is
  // refused before its bracket, the sixth character, is taken, so it gives column 5.
  EXPECT_EQ(error_from_text<ImageCropParams>(R"({"x":-1})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 7");
  EXPECT_EQ(error_from_text<ImageCropParams>(R"({"x":[1]})"),
            "invalid type: sequence, expected u32 at line 1 column 5");
  EXPECT_EQ(error_from_text<ImageCropParams>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_from_text<ImageCropParams>("{\"x\":1,"),
            "EOF while parsing a value at line 1 column 7");
  // An undeclared key may repeat; a map keeps the last of a repeated key.
  EXPECT_TRUE(from_text<ImageResizeParams>(R"({"q":1,"q":2})").has_value());
  // Config requires access_token and no other member, so the map is what this read puts to the
  // test.
  Result<Config> config = from_text<Config>(R"({"access_token":"","d1_db_ids":{"a":"1","a":"2"}})");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->d1_db_ids.at("a"), "2");
  // The same repeated key read from a parsed value keeps its last value.
  EXPECT_EQ(from_value<ImageCropParams>(parsed(R"({"x":1,"y":2,"width":3,"height":4,"x":9})"))->x,
            9u);
}

// A member that the record does not declare is checked for its syntax only: its
// numbers are not converted nor its strings decoded.
TEST(CommonRules, SkippedMembersAreCheckedForSyntaxOnly) {
  // The extra member comes first, so its columns do not depend on the rest, and with four valid
  // members after it a refusal can come from the extra value alone.
  auto crop_with_extra = [](std::string_view extra) {
    return R"({"extra":)" + std::string(extra) + R"(,"x":1,"y":2,"width":3,"height":4})";
  };
  for (std::string_view extra :
       {"1e400", "-1e99999999999", R"("\udc00")", "\"\xff\xfe\"", R"([1e999,{"k\ud800":"\udfff"}])",
        "[]", "{}", R"({"a":[{"b":null}],"c":true})", "0.5E-7"}) {
    Result<ImageCropParams> crop = from_text<ImageCropParams>(crop_with_extra(extra));
    EXPECT_TRUE(crop.has_value()) << extra << ": " << crop.error();
  }
  struct Case {
    std::string_view extra;
    std::string error;
  };
  // The value starts at column 10.
  const Case refused[] = {
      {"[1,]", "expected value at line 1 column 13"},
      {R"({"a":1,})", "key must be a string at line 1 column 17"},
      {"{,}", "key must be a string at line 1 column 11"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"1e}", "invalid number at line 1 column 12"},
      {"1.}", "invalid number at line 1 column 12"},
      {"-}", "invalid number at line 1 column 11"},
      {"012", "invalid number at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 13"},
      {R"({"a" 1})", "expected `:` at line 1 column 15"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 17"},
      {R"("\q")", "invalid escape at line 1 column 12"},
      {"tru,", "expected ident at line 1 column 13"},
  };
  // The opening `{"extra":` takes nine characters, so in "[1,]" the closing bracket is the 13th,
  // and that is the column reported. The other rows point at the offending character in the same
  // way, except the raw tab: it is the 12th character but is reported at 11.
  for (const Case& each : refused) {
    EXPECT_EQ(error_from_text<ImageCropParams>(crop_with_extra(each.extra)), each.error)
        << each.extra;
  }
  // The input must end inside the extra value, so the helper cannot be used: it would add the
  // other members after it. The columns are the full lengths of the texts, 13 and 12.
  EXPECT_EQ(error_from_text<ImageCropParams>(R"({"extra":[1,2)"),
            "EOF while parsing a list at line 1 column 13");
  EXPECT_EQ(error_from_text<ImageCropParams>(R"({"extra":"ab)"),
            "EOF while parsing a string at line 1 column 12");
}

TEST(CommonRules, WrittenStringsAndOptionals) {
  InternalTemplate record{"i", "line\nquote\"\xc3\xa9", "<p>/</p>", "block"};
  // The line break and the quote are escaped, while the slash and the two UTF-8 bytes c3 a9 are
  // written as they are.
  EXPECT_EQ(to_json(record),
            "{\"id\":\"i\",\"name\":\"line\\nquote\\\"\xc3\xa9\",\"html\":\"<p>/</p>\","
            "\"template_type\":\"block\"}");
  EXPECT_EQ(from_text<InternalTemplate>(to_json(record)), record);
  Result<ImageResizeParams> resize = from_value<ImageResizeParams>(parsed("[null,600]"));
  ASSERT_TRUE(resize.has_value());
  EXPECT_EQ(*resize, (ImageResizeParams{std::nullopt, 600}));
  // An empty optional is written as null, not left out.
  EXPECT_EQ(to_json(*resize), R"({"width":null,"height":600})");
}

TEST(CommonRules, DeepNestingInsideARecordIsRefused) {
  // The 200 brackets are not closed, so a recursion error in place of an EOF error shows that the
  // reader stops on the way down. The first text nests inside a declared list, the second inside a
  // skipped member. Cutting to 24 characters, the length of the expected words, drops the place.
  std::string deep = R"({"access_token":"","accounts":[)" + std::string(200, '[');
  EXPECT_EQ(error_from_text<Config>(deep).substr(0, 24), "recursion limit exceeded");
  std::string unknown = R"({"access_token":"","other":)" + std::string(200, '[');
  EXPECT_EQ(error_from_text<Config>(unknown).substr(0, 24), "recursion limit exceeded");
}

}  // namespace
}  // namespace quorvane::records
