/*
 * Checks how the asset names are fetched from the Worker, using HTTP servers on the loopback
 * address. point_at puts a server's origin into an environment variable that the fetch reads, so
 * it has to be called before the fetch. The handler given to a server decides the answer, and the
 * recorded requests show what was sent, or that nothing was. The last test covers the text form of
 * JSON values that appears in the format errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.hpp"
#include "json/value.hpp"
#include "media_tools/worker_asset_list.hpp"
#include "store/temp_home.hpp"

namespace quorvane::media_tools {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

class WorkerAssetListTest : public ::testing::Test {
 protected:
  void point_at(const LoopbackHttpServer& server) {
    env.set("QUORVANE_WORKER_ORIGIN", server.origin());
  }
  quorvane::testing::ScopedEnv env;
};

TEST_F(WorkerAssetListTest, AnswersTheDistinctFileNamesWithTheBearerToken) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    // Of these seven elements two names remain: the repeated one counts once, and elements that
    // aren't objects or have no text in file_name are skipped without failing the whole answer.
    // Names are kept as they come, with or without an extension.
    return ServedResponse{.status = 200,
                          .body = R"([{"id":1,"file_name":"0123456789abcdef_large","format":"webp"},
                                      {"file_name":"0123456789abcdef_large"},
                                      {"file_name":"0123456789abcdef_small.webp"},
                                      {"file_name":5}, {"id":2}, "loose", null])"};
  });
  point_at(server);
  const auto names = fetch_worker_asset_names("site", std::string("secret-token"), "sub");
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->names, (std::unordered_set<std::string>{"0123456789abcdef_large",
                                                           "0123456789abcdef_small.webp"}));
  // The last line counts the distinct names, 2, and not the seven elements received.
  EXPECT_EQ(names->log_lines,
            (std::vector<std::string>{
                "--- [D1_AUDIT_SYNC] 本番D1アセット情報の全件フェッチ成功 ---",
                "  - エンドポイント: " + server.origin() + "/api/assets?project_name=site",
                "  - 取得レコード総数: 2件"}));
  const auto requests = server.requests();
  // Ends the test on a wrong count, as requests[0] must not be read from an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/assets");
  EXPECT_EQ(requests[0].query, "project_name=site");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret-token");
}

TEST_F(WorkerAssetListTest, EmptyArrayGivesNoNames) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "[]"}; });
  point_at(server);
  const auto names = fetch_worker_asset_names("site", std::string("t"), "sub");
  ASSERT_TRUE(names) << names.error();
  // An empty list is a success and is still logged, so it can be told from a failed fetch.
  EXPECT_TRUE(names->names.empty());
  EXPECT_EQ(names->log_lines.back(), "  - 取得レコード総数: 0件");
}

// The reason phrase comes from the status code, never from the status line
// (the loopback server sends "Loopback" there).
TEST_F(WorkerAssetListTest, FailedAnswersGiveTheirTexts) {
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  // Status 599 has no standard reason phrase and gets the placeholder; its empty body leaves the
  // text ending in a colon and a space. With status 200 the body decides: valid JSON that isn't an
  // array is a format error, quoted in the notation of diagnostic_rendering.
  const std::vector<Case> cases = {
      {401, R"({"error":"Unauthorized"})",
       R"(ERR_D1_API_ERROR_HTTP_401 Unauthorized: {"error":"Unauthorized"})"},
      {404, "Not here", "ERR_D1_API_ERROR_HTTP_404 Not Found: Not here"},
      {500, R"({"error":"D1 failed"})",
       R"(ERR_D1_API_ERROR_HTTP_500 Internal Server Error: {"error":"D1 failed"})"},
      {599, "", "ERR_D1_API_ERROR_HTTP_599 <unknown status code>: "},
      {200, R"({"error":"x"})",
       R"(ERR_D1_RESPONSE_FORMAT_MISMATCH: Object {"error": String("x")})"},
      {200, "42", "ERR_D1_RESPONSE_FORMAT_MISMATCH: Number(42)"},
  };
  for (const Case& c : cases) {
    // Each round has a server of its own, so point_at is called again. The handler may hold c by
    // reference, since c outlives the server.
    LoopbackHttpServer server([&c](const ReceivedRequest&) {
      return ServedResponse{.status = c.status, .body = c.body};
    });
    point_at(server);
    const auto names = fetch_worker_asset_names("site", std::string("t"), "sub");
    ASSERT_FALSE(names) << c.status << " " << c.body;
    EXPECT_EQ(names.error(), c.expected);
  }
}

TEST_F(WorkerAssetListTest, RedirectIsNotFollowedWithTheToken) {
  // This server would answer with a valid empty list, so following the redirect would show up as a
  // success. It is declared first because the other handler refers to it.
  LoopbackHttpServer elsewhere(
      [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "[]"}; });
  LoopbackHttpServer server([&elsewhere](const ReceivedRequest&) {
    return ServedResponse{.status = 302, .headers = {{"Location", elsewhere.origin() + "/x"}}};
  });
  point_at(server);
  const auto names = fetch_worker_asset_names("site", std::string("t"), "sub");
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), "ERR_D1_API_ERROR_HTTP_302 Found: ");
  // The error text alone wouldn't show whether the token had travelled; the empty request list
  // does.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(WorkerAssetListTest, MalformedJsonIsAParsingFailure) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    // The body breaks off inside the array. This gives a parsing error, distinct from the one for
    // valid JSON of the wrong kind.
    return ServedResponse{.status = 200, .body = R"([{"file_name":"a")"};
  });
  point_at(server);
  const auto names = fetch_worker_asset_names("site", std::string("t"), "sub");
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with("ERR_D1_RESPONSE_PARSING_FAILED: EOF while parsing"))
      << names.error();
}

TEST_F(WorkerAssetListTest, NoAnswerWithinFiveSecondsIsAConnectionFailure) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    // The answer would take 8 seconds and the limit is 5, so finishing in under 7 shows that the
    // fetch gave up by itself, with 2 seconds to spare for a slow machine.
    return ServedResponse{.status = 200, .body = "[]", .stall = std::chrono::seconds(8)};
  });
  point_at(server);
  const auto started = std::chrono::steady_clock::now();
  const auto names = fetch_worker_asset_names("site", std::string("t"), "sub");
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with("ERR_D1_CONNECTION_FAILED: ")) << names.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
}

TEST_F(WorkerAssetListTest, RefusedConnectionIsAConnectionFailure) {
  int port = 0;
  {
    // This server serves just to obtain a port. It is destroyed at the end of the block, so the
    // later connection finds it gone.
    LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{}; });
    port = server.port();
  }
  env.set("QUORVANE_WORKER_ORIGIN", "http://127.0.0.1:" + std::to_string(port));
  const auto names = fetch_worker_asset_names("site", std::string("t"), "sub");
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with("ERR_D1_CONNECTION_FAILED: ")) << names.error();
}

// Checked before anything is sent: the name and the subdomain become part of
// the Worker's host name, and the token must not travel to another host.
TEST_F(WorkerAssetListTest, RefusesBeforeSendingAnything) {
  // The server would answer properly, so a request that slipped out would give a success and be
  // recorded.
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "[]"}; });
  point_at(server);
  struct Case {
    std::string project;
    std::optional<std::string> token;
    std::string subdomain;
    std::string expected_start;
  };
  // The first case shows the order: the token is checked before the subdomain. An empty subdomain
  // has its own error, while one made of spaces or holding characters unfit for a host name counts
  // as a connection failure. A capital letter is enough to make a project name invalid.
  const std::vector<Case> cases = {
      {"site", std::nullopt, "", "ERR_D1_AUTH_TOKEN_MISSING"},
      {"site", std::nullopt, "sub", "ERR_D1_AUTH_TOKEN_MISSING"},
      {"site", "t", "", "ERR_D1_SUBDOMAIN_MISSING"},
      {"evil.example/x?", "t", "sub", "ERR_D1_INVALID_PROJECT_NAME: "},
      {"Site", "t", "sub", "ERR_D1_INVALID_PROJECT_NAME: "},
      {"site", "t", "   ", "ERR_D1_CONNECTION_FAILED: "},
      {"site", "t", "evil.example/", "ERR_D1_CONNECTION_FAILED: "},
      {"site", "t", "a@b", "ERR_D1_CONNECTION_FAILED: "},
  };
  for (const Case& c : cases) {
    const auto names = fetch_worker_asset_names(c.project, c.token, c.subdomain);
    ASSERT_FALSE(names) << c.project << " " << c.subdomain;
    EXPECT_TRUE(names.error().starts_with(c.expected_start)) << names.error();
    // The MISSING errors consist of the code alone and are compared whole; the others go on with a
    // detail, so just their start is compared.
    if (c.expected_start.ends_with("MISSING")) {
      EXPECT_EQ(names.error(), c.expected_start);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(DiagnosticRendering, NamesEachKind) {
  // Object members come out sorted by key, so b before a in the input is turned round. Strings are
  // escaped again, and empty arrays and objects keep their brackets.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"false", "Bool(false)"},
      {"-1.5", "Number(-1.5)"},
      {R"("a\"b\\c\n")", R"(String("a\"b\\c\n"))"},
      {"[]", "Array []"},
      {"[1, null]", "Array [Number(1), Null]"},
      {"{}", "Object {}"},
      {R"({"b":[true],"a":{"c":"d"}})",
       R"(Object {"a": Object {"c": String("d")}, "b": Array [Bool(true)]})"},
  };
  for (const auto& [text, rendering] : cases)
    EXPECT_EQ(diagnostic_rendering(json::parse(text).value()), rendering) << text;
}

}  // namespace
}  // namespace quorvane::media_tools
