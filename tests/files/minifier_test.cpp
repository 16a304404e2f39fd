// The minifier's rules, case by case; minifier_in_chromium.mjs checks that
// pages render the same.

#include <gtest/gtest.h>

#include "files/html_minifier.hpp"

namespace quorvane::files {
namespace {

TEST(HtmlMinifier, Cases) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // A run of white space shrinks to one character, a newline if the run held one and otherwise a
  // space, so "\n   " becomes "\n" and "\t " becomes " ". Runs are not removed outright, because a
  // space between inline elements shows on the page. Text in pre, textarea, script and svg text
  // keeps its spacing, and so do attribute values. "<!-->" and "<!--->" are complete comments in
  // HTML, so the "b" between them stays.
  const Case cases[] = {
      {"doctype", "<!DOCTYPE  HTML >x", "<!doctype html>x"},
      {"legacy doctype kept", R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN">)",
       R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN">)"},
      {"comments", "<p>a<!-- x -->b<!--[if IE]>old<![endif]--><!--#include file=\"x\" --></p>",
       "<p>ab</p>"},
      {"abrupt comments", "a<!-->b<!--->c", "abc"},
      {"processing instruction", "<?xml version=\"1.0\"?><p>x</p>", "<p>x</p>"},
      {"bang declaration kept", "<svg><![CDATA[ a ]]></svg>", "<svg><![CDATA[ a ]]></svg>"},
      {"white space", "<div>\n   <p>a   b\t c</p>\n</div>", "<div>\n<p>a b c</p>\n</div>"},
      {"pre", "<pre>\n  a\n\n  b </pre>  <p> x </p>", "<pre>\n  a\n\n  b </pre> <p> x </p>"},
      {"nested pre", "<pre><b>  a </b>  </pre>", "<pre><b>  a </b>  </pre>"},
      {"textarea", "<textarea>  a  \n  b</textarea>", "<textarea>  a  \n  b</textarea>"},
      {"textarea with tags", "<textarea><p>  </p></textarea>", "<textarea><p>  </p></textarea>"},
      {"script", "<script>  var s = \"</p>  <!-- -->\";  </script>",
       "<script>  var s = \"</p>  <!-- -->\";  </script>"},
      {"script end tag case", "<SCRIPT>a  b</Script >  c", "<SCRIPT>a  b</Script > c"},
      {"svg text", "<svg><text x=\"1\">  a   b  </text></svg>",
       "<svg><text x=\"1\">  a   b  </text></svg>"},
      {"attributes untouched", "<a title=\"a  >  b\"  href='x'>t</a>",
       "<a title=\"a  >  b\"  href='x'>t</a>"},
      {"lone less-than", "a < b <3", "a < b <3"},
      {"white-space css disables collapsing", "<div style=\"white-space:pre\">a   b</div>",
       "<div style=\"white-space:pre\">a   b</div>"},
      {"nbsp kept", "a&nbsp; &nbsp;b \xC2\xA0 c", "a&nbsp; &nbsp;b \xC2\xA0 c"},
      {"style", "<style>\n  /* c */ a  >  b ,\n i { color : red ; }\n p:hover{x:y}</style>",
       "<style>a > b,i{color : red}p:hover{x:y}</style>"},
  };
  for (const auto& c : cases) EXPECT_EQ(minify_html(c.input), c.output) << c.name;
}

TEST(CssMinifier, KeepsWhatCssReads) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"a :hover { x : y }", "a :hover{x : y}"},
      {"a/**/b{}", "a b{}"},
      {"p { content: \"  ;}  \" ; }", "p{content: \"  ;}  \"}"},
      {"p { background: url( a  b.png ) }", "p{background: url( a  b.png )}"},
      {"p { width: calc(1px + 2%) }", "p{width: calc(1px + 2%)}"},
      {".a\\31  b { }", ".a\\31 b{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(minify_css(c.input), c.output) << c.input;
}

TEST(HtmlMinifier, InvalidUtf8AnswersTheOriginal) {
  // The three spaces would shrink to one in a valid page, so getting them back shows that nothing
  // was changed.
  std::string page = "<p>caf\xE9   </p>";
  EXPECT_EQ(minify_html_or_original(page), page);
}

}  // namespace
}  // namespace quorvane::files
