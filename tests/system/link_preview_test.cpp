// Link previews: the tag scans on their own, then whole `fetch_ogp_api` calls
// against a loopback server.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dispatch/command_harness.hpp"
#include "fakes/loopback_http_server.hpp"
#include "system/link_preview.hpp"

namespace quorvane::system {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;
using testing::call_command;

// Follows a link preview from page text to command answer. The tag scans and the reference decoder
// are called directly on short strings; fetch_ogp_api is then run against loopback servers that
// each return a chosen response. A fetched page has to pass checks on status, content type,
// declared length and markup before its title is taken from og:title, then from the title element,
// then from the address itself. Failures come back as error text, which the later tests compare.
TEST(MetaContent, FindsTheFirstTagNamingTheProperty) {
  struct Case {
    std::string page;
    std::optional<std::string> content;
  };
  // The scan matches text and does not parse HTML, so tag and attribute names must be lowercase
  // with no blank before "=". An unquoted value ends at whitespace or ">", which keeps the slash
  // in "slash/". A quoted property must match up to its closing quote, but an unquoted one matches
  // as a prefix, so og:title:extra is found there. An empty content counts as found and differs
  // from nullopt.
  const Case cases[] = {
      {R"(<meta property="og:title" content="A">)", "A"},
      {R"(<meta content="A" property="og:title">)", "A"},
      {R"(<meta name='og:title' content='single'>)", "single"},
      {R"(<meta property=og:title content=bare>)", "bare"},
      {R"(<meta property="og:title" content=slash/>)", "slash/"},
      {"<meta property=\"og:title\" content=tab\tnext>", "tab"},
      {R"(<meta property="og:title" content="">)", ""},
      {R"(<meta property="og:title" content="&amp; kept ">)", "&amp; kept "},
      // A delimiter right after "content=" takes the rest of the tag, trimmed.
      {R"(<meta property="og:title" content= spaced out />)", "spaced out"},
      {R"(<meta property="og:title" content=unended)", "unended"},
      // An unclosed quote or a tag without content gives way to the next tag.
      {R"(<meta property="og:title" content="open><meta property="og:title" content="B">)", "B"},
      {R"(<meta property="og:title"><meta name="og:title" content="C">)", "C"},
      {R"(<META property="og:title" content="upper">)", std::nullopt},
      {R"(<meta PROPERTY="og:title" content="upper">)", std::nullopt},
      {R"(<meta property = "og:title" content="blank">)", std::nullopt},
      {R"(<meta property="og:title:extra" content="quoted">)", std::nullopt},
      {R"(<meta property=og:title:extra content=unquoted>)", "unquoted"},
      {R"(<meta property="og:image" content="x.png">)", std::nullopt},
      {"no tags at all", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_og_properties(c.page, "og:title"), c.content) << c.page;
  }
}

TEST(TitleElement, TakesTheTextOfTheFirstPlainTitle) {
  struct Case {
    std::string page;
    std::optional<std::string> title;
  };
  // Only the exact text "<title>" opens a title, so upper case or attributes hide it. An end tag
  // standing before the start does not close it. The text is returned as written, with its blanks
  // and references; an empty title is still a title.
  const Case cases[] = {
      {"<title> Spaced &amp; </title>", " Spaced &amp; "},
      {"<title>First</title><title>Second</title>", "First"},
      {"<title></title>", ""},
      {"<TITLE>Upper</TITLE>", std::nullopt},
      {"<title lang=\"en\">Attributes</title>", std::nullopt},
      {"<title>Unclosed", std::nullopt},
      {"</title><title>After a stray end", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_html_title(c.page), c.title) << c.page;
}

TEST(CharacterReferences, AreDecodedOnceAndOnlyWhenComplete) {
  struct Case {
    std::string written;
    std::string shown;
  };
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Zero, a
  // surrogate, a value above 0x10FFFF and a number too long for 64 bits each give one U+FFFD.
  // Names are case-sensitive, so "&AMP;" stays, while the hexadecimal marker may be "x" or "X". In
  // "&&amp;;" the first "&" is kept and decoding starts afresh at the second.
  const Case cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt; &quot;q&quot; &apos;a&apos;", "<b> \"q\" 'a'"},
      {"it&#39;s it&#x27;s it&#X27;s", "it's it's it's"},
      {"&#233;t&#xE9; &#x1F600; a&nbsp;b", "\u00E9t\u00E9 \U0001F600 a\u00A0b"},
      {"&amp;lt; &amp;#39;", "&lt; &#39;"},
      // References to no character.
      {"&#0; &#xD800; &#x110000; &#99999999999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      // Not references: kept as written.
      {"AT&T &amp &unknown; &AMP; &#; &#x; &#12a; &#x-1;",
       "AT&T &amp &unknown; &AMP; &#; &#x; &#12a; &#x-1;"},
      {"&&amp;;", "&&;"},
      {"ends with &", "ends with &"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_character_references(c.written), c.shown) << c.written;
}

// The default type passes the content type check, so a test that leaves it out varies nothing but
// the body.
ServedResponse html_page(std::string body, std::string content_type = "text/html") {
  return {.status = 200,
          .headers = {{"Content-Type", std::move(content_type)}},
          .body = std::move(body)};
}

// The address goes into the JSON unescaped, so it must not contain quotes or backslashes.
testing::Answer preview_of(const std::string& url) {
  return call_command("fetch_ogp_api", R"({"url":")" + url + R"("})");
}

TEST(LinkPreviewCommand, AnswersTitleImageAndTheAddressGiven) {
  struct Case {
    std::string page;
    std::string title;  // "{url}" for the address given
    std::string image;
  };
  // An og:title that is present but empty still wins, so the fourth page answers "" and not "B".
  // References are decoded in titles but not in the image address, which also stays relative as
  // the page wrote it.
  const Case cases[] = {
      {R"(<head><meta property="og:title" content="A"><title>B</title>)"
       R"(<meta property="og:image" content="/relative.png"></head>)",
       "A", "/relative.png"},
      {"<html><title>B</title></html>", "B", ""},
      {"<html><body>nothing</body></html>", "{url}", ""},
      {R"(<meta property="og:title" content=""><title>B</title>)", "", ""},
      // What a reader sees as the title; the address as written.
      {R"(<meta property="og:title" content="Q&amp;A: it&#39;s &quot;on&quot;">)"
       R"(<meta property="og:image" content="/i.png?a=1&amp;b=2">)",
       R"(Q&A: it's "on")", "/i.png?a=1&amp;b=2"},
      {"<title>Caf&#xE9; &lt;3</title>", "Caf\u00E9 <3", ""},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const ReceivedRequest&) { return html_page(c.page); });
    // The query string is there to show that the address comes back complete.
    const std::string url = server.origin() + "/page?x=1";
    auto answer = preview_of(url);
    ASSERT_TRUE(answer.ok) << answer.json;
    // The server's address is known only once it runs, so the table holds a placeholder that is
    // filled in here.
    const std::string title = c.title == "{url}" ? url : c.title;
    EXPECT_EQ(answer.value(),
              json::Value(json::Object{{"title", title}, {"image", c.image}, {"url", url}}))
        << c.page;
  }
}

TEST(LinkPreviewCommand, SendsTheBrowserUserAgentAndAnswersTheAddressBeforeRedirects) {
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    if (request.path == "/old") {
      return ServedResponse{.status = 301, .headers = {{"Location", "/new"}}};
    }
    return html_page("<title>Moved</title>");
  });
  auto answer = preview_of(server.origin() + "/old");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The answer keeps the address that was asked for, although the title comes from the page behind
  // the redirect.
  EXPECT_EQ(*answer.value().find("url"), json::Value(server.origin() + "/old"));
  EXPECT_EQ(*answer.value().find("title"), json::Value("Moved"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("user-agent"), std::string(link_preview_user_agent));
}

TEST(LinkPreviewCommand, RefusesWhatIsNotAnHtmlPage) {
  // Longer than 4,096 bytes, so markup placed after it lies outside the part that is searched.
  const std::string large(5'000, 'x');
  struct Case {
    ServedResponse response;
    std::string error;
  };
  // The limit is 5 MiB, or 5,242,880 bytes, and the declared length here is one byte more. A
  // leading plus sign is accepted, and the message shows the number without it. The content type
  // message keeps the server's own spelling. A 404 is refused even though its body is a proper
  // page, and a status without a known name gets a fixed text in its place.
  const Case cases[] = {
      {{.status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<title>gone</title>"},
       "HTTP Error: 404 Not Found"},
      {{.status = 599, .body = "<title>odd</title>"}, "HTTP Error: 599 <unknown status code>"},
      {html_page("{}", "Application/JSON; charset=utf-8"),
       "Unsupported Content-Type: Application/JSON; charset=utf-8"},
      {{.status = 200, .headers = {{"Content-Length", "5242881"}}, .body = ""},
       "Content too large: 5242881 bytes"},
      {{.status = 200, .headers = {{"Content-Length", "+5242881"}}, .body = ""},
       "Content too large: 5242881 bytes"},
      {html_page("just words"), "Response payload does not contain HTML structure"},
      // The markers count only within the first 4 KiB.
      {html_page(large + "<html><title>late</title></html>"),
       "Response payload does not contain HTML structure"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.response; });
    auto answer = preview_of(server.origin() + "/");
    EXPECT_FALSE(answer.ok) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(LinkPreviewCommand, LetsThroughWhatLooksLikeHtml) {
  struct Case {
    ServedResponse response;
    std::string title;
  };
  // A title tag alone is enough to count as HTML. The last declared length is exactly the 5 MiB
  // limit and so is let through, though the body has just 20 bytes before the connection closes.
  const Case cases[] = {
      // No content type: the document type declaration in any case is enough.
      {{.status = 200, .body = "<!DOCTYPE html><title>Doc</title>"}, "Doc"},
      {html_page("<title>X</title>", "application/xhtml+xml"), "X"},
      {html_page("<title>Y</title>", "TEXT/HTML; Charset=UTF-8"), "Y"},
      // A body that ends before its declared length is a failed read: the
      // preview is made from what arrived.
      {{.status = 200,
        .headers = {{"Content-Type", "text/html"}, {"Content-Length", "5242880"}},
        .body = "<title>Short</title>",
        .close_connection = true},
       "Short"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.response; });
    auto answer = preview_of(server.origin() + "/");
    ASSERT_TRUE(answer.ok) << c.title << ": " << answer.json;
    EXPECT_EQ(*answer.value().find("title"), json::Value(c.title));
  }
}

TEST(LinkPreviewCommand, ReadsShiftJisPagesAsUtf8WithReplacements) {
  // "日本" in Shift_JIS, then an ASCII title.
  const std::string page =
      "<html><title>\x93\xfa\x96\x7b</title><meta property=\"og:image\" "
      "content=\"/i.png\"></html>";
  // The declared charset is not used for decoding. The tags are ASCII and survive, so the title
  // and image are still found around the damaged text.
  LoopbackHttpServer server(
      [&](const ReceivedRequest&) { return html_page(page, "text/html; charset=Shift_JIS"); });
  auto answer = preview_of(server.origin() + "/");
  ASSERT_TRUE(answer.ok) << answer.json;
  // 0x93, 0xfa and 0x96 are invalid UTF-8; 0x7b is "{".
  EXPECT_EQ(*answer.value().find("title"), json::Value("\uFFFD\uFFFD\uFFFD{"));
  EXPECT_EQ(*answer.value().find("image"), json::Value("/i.png"));
}

TEST(LinkPreviewCommand, StopsReadingALargePageAfterTwoMebibytes) {
  // The title lies beyond the reading limit and is never seen.
  std::string page = "<html>" + std::string(3 * 1024 * 1024, ' ') + "<title>far</title>";
  // At about 3 MiB the page is under the 5 MiB limit for declared lengths, so it is not refused up
  // front, and "<html>" at its start satisfies the markup check.
  LoopbackHttpServer server([&](const ReceivedRequest&) { return html_page(page); });
  const std::string url = server.origin() + "/big";
  auto answer = preview_of(url);
  ASSERT_TRUE(answer.ok) << answer.json;
  // Without a title in the part that was read, the address takes its place. Answering "far" would
  // mean that the reading went past its limit.
  EXPECT_EQ(*answer.value().find("title"), json::Value(url));
}

TEST(LinkPreviewCommand, ReportsTransportFailures) {
  std::string closed_origin;
  {
    // The block ends the server's life but keeps its address, so the request below finds nothing
    // listening.
    LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{}; });
    closed_origin = server.origin();
  }
  auto refused = preview_of(closed_origin + "/?token=secret");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error().starts_with("Request failed: ")) << refused.error();
  // The address with its query must not appear in the message, since a query can carry a token.
  EXPECT_EQ(refused.error().find("secret"), std::string::npos) << refused.error();

  LoopbackHttpServer looping([](const ReceivedRequest& request) {
    // Each redirect adds an "x" to the path, so no address comes up twice and the chain can end
    // only at the limit on redirects.
    return ServedResponse{.status = 302, .headers = {{"Location", request.path + "x"}}};
  });
  auto redirects = preview_of(looping.origin() + "/r");
  EXPECT_FALSE(redirects.ok);
  EXPECT_TRUE(redirects.error().starts_with("Request failed: ")) << redirects.error();
  // The first request and ten followed redirects make eleven; the eleventh redirect is not
  // followed and becomes the error.
  EXPECT_EQ(looping.requests().size(), 11u);
}

}  // namespace
}  // namespace quorvane::system
