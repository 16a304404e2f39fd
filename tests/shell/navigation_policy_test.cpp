// Where a window's frames may go, and the small texts of the bridge, without a
// web view.

#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "platform/shell/bridge_channel.hpp"
#include "platform/shell/file_dialogs.hpp"
#include "platform/shell/navigation_policy.hpp"

namespace quorvane::shell {
namespace {

TEST(NavigationPolicy, OriginsAndStartPages) {
  // An origin is scheme, host and any port; path, query and fragment are cut off. An address
  // without a host, such as about:blank, gives empty text.
  EXPECT_EQ(origin_of("app://localhost/index.html?x#y"), "app://localhost");
  EXPECT_EQ(origin_of("http://localhost:1420"), "http://localhost:1420");
  EXPECT_EQ(origin_of("http://localhost:1420/#/a"), "http://localhost:1420");
  EXPECT_EQ(origin_of("about:blank"), "");

  const PageOrigins compiled;
  EXPECT_EQ(compiled.start_page(), "app://localhost/index.html");
  EXPECT_EQ(compiled.page_origin(), "app://localhost");
  EXPECT_TRUE(compiled.is_own_page("app://localhost/"));
  // This host merely begins with "localhost", so comparing prefixes would wrongly accept it.
  EXPECT_FALSE(compiled.is_own_page("app://localhost.example.com/"));
  EXPECT_FALSE(compiled.is_own_page("http://localhost:1420/"));

  const PageOrigins dev("http://localhost:1420");
  EXPECT_EQ(dev.start_page(), "http://localhost:1420/");
  EXPECT_EQ(dev.page_origin(), "http://localhost:1420");
  EXPECT_TRUE(dev.is_own_page("http://localhost:1420/index.html"));
  EXPECT_TRUE(dev.is_own_page("app://localhost/index.html"));
  EXPECT_FALSE(dev.is_own_page("http://localhost:1421/"));
}

TEST(NavigationPolicy, FramesMayShowLocalAndGeneratedDocumentsButPeopleMayNotLeave) {
  using enum NavigationCause;
  struct Case {
    const char* uri;
    NavigationCause cause;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/index.html", person, true},
      {"about:blank", person, true},
      {"about:srcdoc", script_or_load, true},
      {"data:text/html,<p>x</p>", person, true},
      {"blob:app://localhost/0c1d", person, true},
      {"asset://localhost/%2Ftmp%2Fa.html", person, true},
      {"frame://localhost/frame.html?2", script_or_load, true},
      {"frame://localhost.evil/frame.html", script_or_load, false},
      // An embedded player loads; a click in it may not take the frame away.
      {"https://www.youtube.com/embed/x", script_or_load, true},
      {"https://example.com/", person, false},
      {"http://example.com/", script_or_load, true},
      {"http://example.com/", person, false},
      {"file:///etc/passwd", script_or_load, false},
      {"javascript:alert(1)", script_or_load, false},
      {"ftp://example.com/", script_or_load, false},
      {"asset://localhost.evil/", script_or_load, false},
      {"", script_or_load, false},
  };
  const PageOrigins pages;
  for (const Case& c : cases) {
    // Names the address in any failure, since the check below is the same line for every case.
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(may_navigate(pages, c.uri, c.cause), c.allowed);
  }
  // The top frame is stricter than the frames inside it: about:blank, allowed in the table above,
  // is refused here.
  EXPECT_FALSE(may_show_in_top_frame(pages, "about:blank"));
  EXPECT_FALSE(may_show_in_top_frame(pages, "frame://localhost/index.html"));
  EXPECT_FALSE(pages.is_own_page("frame://localhost/index.html"));
  // A null address must become some text that the policy refuses, not a crash.
  EXPECT_FALSE(may_show_in_top_frame(pages, uri_text(nullptr)));
}

TEST(BridgeTexts, RepliesAreJsonTheScriptCanParse) {
  // The value goes in as finished JSON, without being quoted again, so plain error text has to
  // pass through error_value_json first.
  EXPECT_EQ(reply_envelope(true, "[1,2]"), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(reply_envelope(false, error_value_json("no")), R"({"ok":false,"value":"no"})");
  // The NUL is appended as a string of its own, because one inside the literal would end the text
  // there.
  const std::string awkward = "quote \" backslash \\ line\n tab\t nul" + std::string(1, '\0');
  const auto parsed = json::parse(reply_envelope(false, error_value_json(awkward)));
  ASSERT_TRUE(parsed) << parsed.error();
  // Parsing the reply and comparing the text proves the escaping without fixing how each character
  // is written.
  EXPECT_EQ(parsed->as_object().at("value").as_string(), awkward);
  const std::string token = new_bridge_token();
  // 32 lowercase hexadecimal digits, and a second call must give a different token.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, new_bridge_token());
}

TEST(FileDialogs, ExtensionsMatchInEitherCase) {
  // Each letter becomes a bracket pair so that a case-sensitive pattern matches both forms; "mp4"
  // shows that a digit stays as it is.
  EXPECT_EQ(extension_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_pattern(""), "*.");
}

}  // namespace
}  // namespace quorvane::shell
