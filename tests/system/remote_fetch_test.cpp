// Remote texts, status checks and contact messages, called as the interface
// calls them, against loopback servers.

#include <gtest/gtest.h>

#include <string>

#include "dispatch/command_harness.hpp"
#include "fakes/loopback_http_server.hpp"
#include "store/temp_home.hpp"

namespace quorvane {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;
using testing::call_command;

// Drives the remote text, status and contact commands through call_command with JSON arguments,
// then checks the answer and, where it matters, the requests a loopback server received. A handler
// given to LoopbackHttpServer decides each reply, and the server's origin reaches the command
// either in its url argument or through QUORVANE_WORKER_ORIGIN. The contact tests share a fixture
// whose reply can be exchanged in mid-test. closed_origin serves the failure cases: its server is
// destroyed on return, so the address it hands back no longer has that server behind it.
std::string closed_origin() {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{}; });
  return server.origin();
}

TEST(RemoteTextCommand, SendsOnlyTheCallersHeaders) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "feed"}; });
  const std::string url = server.origin() + "/feed.json";
  struct Case {
    std::string headers_json;
    std::optional<std::string> authorization;
  };
  // A null headersOpt sends no authorization at all. In the second case the two spaces inside
  // "token  abc" must arrive unchanged, and the empty X-Other value must not make the call fail.
  const Case cases[] = {
      {"null", std::nullopt},
      {R"({"Authorization":"token  abc","X-Other":""})", "token  abc"},
  };
  for (const auto& c : cases) {
    auto answer = call_command("fetch_remote_text_api",
                               R"({"url":")" + url + R"(","headersOpt":)" + c.headers_json + "}");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.value(), json::Value("feed"));
    // The server is shared by both cases, so the last request is the one this round caused.
    auto request = server.requests().back();
    EXPECT_EQ(request.header("authorization"), c.authorization);
    // The command must not add a user agent of its own.
    EXPECT_EQ(request.header("user-agent"), std::nullopt);
  }
  // Leaving headersOpt out altogether is as good as passing null.
  EXPECT_TRUE(call_command("fetch_remote_text_api", R"({"url":")" + url + R"("})").ok);
}

// Where the edge runs on loopback, a site's own address (its cloud backups)
// reaches the site's Worker there, with the caller's headers.
TEST(RemoteTextCommand, ASiteAddressFollowsTheWorkerSeam) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "[]"}; });
  testing::TempHome home;
  // The {project} placeholder takes the first label of the site's host: site.sub.workers.dev gives
  // "site", so /api/backup arrives as /site/api/backup with its query intact.
  home.env().set("QUORVANE_WORKER_ORIGIN", server.origin() + "/{project}");
  auto answer = call_command("fetch_remote_text_api",
                             R"({"url":"https://site.sub.workers.dev/api/backup?project_id=3",)"
                             R"("headersOpt":{"Authorization":"Bearer t"}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/site/api/backup?project_id=3");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
}

TEST(RemoteTextCommand, RefusesHeadersThatWouldAddLinesOfTheirOwn) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{}; });
  // The JSON escapes in the first case decode to a real line break inside the value. The others
  // are a name holding a space and an empty name.
  const std::string cases[] = {
      R"({"X-Token":"a\r\nX-Injected: 1"})",
      R"({"Bad Name":"x"})",
      R"({"":"x"})",
  };
  for (const auto& headers : cases) {
    auto answer = call_command("fetch_remote_text_api", R"({"url":")" + server.origin() +
                                                            R"(/","headersOpt":)" + headers + "}");
    EXPECT_FALSE(answer.ok) << headers;
    // A refused header is reported under the same prefix as a failed connection.
    EXPECT_TRUE(answer.error().starts_with("HTTP Connection Error: ")) << answer.error();
  }
  // The refusal comes before anything is sent, so the server has seen no request from any case.
  EXPECT_TRUE(server.requests().empty());
}

TEST(RemoteTextCommand, DecodesTheDeclaredCharsetAndReportsStatuses) {
  struct Case {
    ServedResponse response;
    bool ok;
    std::string text;  // the answer or the error text
  };
  // The four Shift_JIS bytes 93 FA 96 7B decode to the two characters of 日本. A 204 succeeds with
  // an empty text, while 500 and 404 become errors that carry the body after the colon, so an
  // empty body leaves the trailing space.
  const Case cases[] = {
      {{.status = 200,
        .headers = {{"Content-Type", "text/plain; charset=Shift_JIS"}},
        .body = "\x93\xfa\x96\x7b"},
       true,
       "日本"},
      {{.status = 204}, true, ""},
      {{.status = 500, .body = "broken"}, false, "HTTP Error 500 Internal Server Error: broken"},
      {{.status = 404, .body = ""}, false, "HTTP Error 404 Not Found: "},
  };
  for (const auto& c : cases) {
    // The handler refers to the case instead of copying it, which holds because the server lives
    // only for this round of the loop.
    LoopbackHttpServer server([&](const ReceivedRequest&) { return c.response; });
    auto answer = call_command("fetch_remote_text_api", R"({"url":")" + server.origin() + R"("})");
    ASSERT_EQ(answer.ok, c.ok) << answer.json;
    EXPECT_EQ(c.ok ? answer.value().as_string() : answer.error(), c.text);
  }
  auto refused = call_command("fetch_remote_text_api", R"({"url":")" + closed_origin() + R"("})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error().starts_with("HTTP Connection Error: ")) << refused.error();
}

TEST(UrlStatusCommand, AnswersAnyStatusOfTheLastAnswer) {
  // /moved points to /down by a relative Location, so its expected status is the 503 of the second
  // answer and not the 301 of the first. Any other path answers 200 with a body of 1 << 20 =
  // 1048576 bytes.
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    if (request.path == "/moved") {
      return ServedResponse{.status = 301, .headers = {{"Location", "/down"}}};
    }
    if (request.path == "/down") return ServedResponse{.status = 503, .body = "busy"};
    return ServedResponse{.status = 200, .body = std::string(1 << 20, 'x')};
  });
  struct Case {
    std::string path;
    std::int64_t status;
  };
  const Case cases[] = {{"/moved", 503}, {"/down", 503}, {"/large", 200}};
  for (const auto& c : cases) {
    auto answer =
        call_command("check_url_status", R"({"url":")" + server.origin() + c.path + "\"}");
    // A 503 still counts as a successful call here, whereas fetch_remote_text_api turns an error
    // status into a failure.
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.value(), json::Value(c.status)) << c.path;
  }
  EXPECT_EQ(server.requests().front().header("user-agent"), std::nullopt);
}

TEST(UrlStatusCommand, FailsWhenNothingAnswersInTime) {
  auto refused = call_command("check_url_status", R"({"url":")" + closed_origin() + R"("})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error().starts_with("Connection error: ")) << refused.error();

  // The reply is held back for 8 seconds, so the command has to give up on its own before that for
  // the timeout error to appear.
  LoopbackHttpServer stalled([](const ReceivedRequest&) {
    return ServedResponse{.status = 200, .stall = std::chrono::seconds(8)};
  });
  auto late = call_command("check_url_status", R"({"url":")" + stalled.origin() + R"("})");
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(late.error().starts_with("Connection error: operation timed out")) << late.error();
}

// Points the Worker origin at a loopback server and builds the get_contacts_data call. The
// server's handler looks answer_ up on every request, so a test may assign a new one after the
// server has started.
class ContactsCommand : public ::testing::Test {
 protected:
  ContactsCommand() : server_([this](const ReceivedRequest& request) { return answer_(request); }) {
    // This origin has no {project} placeholder, so the request path is expected without a project
    // prefix.
    env_.set("QUORVANE_WORKER_ORIGIN", server_.origin());
  }

  // token_json is pasted in as raw JSON: the caller passes null for no token, or a string with its
  // own quotes.
  testing::Answer call(const std::string& token_json, std::int64_t last_id = 0,
                       const std::string& subdomain = "team") {
    return call_command("get_contacts_data",
                        R"({"projectName":"news","subdomain":")" + subdomain +
                            R"(","projectId":7,"formId":101,"limit":50,"lastId":)" +
                            std::to_string(last_id) + R"(,"secretToken":)" + token_json + "}");
  }

  // Declared before server_, so it is built before the server that calls it and destroyed after
  // it.
  std::function<ServedResponse(const ReceivedRequest&)> answer_ = [](const ReceivedRequest&) {
    return ServedResponse{.status = 200, .body = "[]"};
  };
  LoopbackHttpServer server_;
  testing::ScopedEnv env_;
};

TEST_F(ContactsCommand, AsksTheWorkerForOnePageWithTheToken) {
  struct Case {
    std::string token_json;
    std::int64_t last_id;
    std::string query;
    std::optional<std::string> authorization;
  };
  // The ids pass into the query unchanged, even the negative last_id of -3. An empty token still
  // sends an authorization header, unlike a null one.
  const Case cases[] = {
      {R"("0123abcd")", 0, "project_id=7&form_id=101&limit=50&last_id=0", "Bearer 0123abcd"},
      {R"("")", -3, "project_id=7&form_id=101&limit=50&last_id=-3", "Bearer"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.token_json, c.last_id);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.value(), json::Value("[]"));
    auto request = server_.requests().back();
    EXPECT_EQ(request.path, "/api/custom-comments");
    EXPECT_EQ(request.query, c.query);
    // The server trims the value, so the empty token shows as "Bearer".
    EXPECT_EQ(request.header("authorization"), c.authorization);
  }
}

TEST_F(ContactsCommand, HandsOnTheBodyOrTheWorkersRefusal) {
  // Answers 401 only when the authorization header is missing, which is what a null token leads
  // to.
  answer_ = [](const ReceivedRequest& request) {
    if (!request.header("authorization")) {
      return ServedResponse{.status = 401, .body = R"({"error":"Unauthorized"})"};
    }
    return ServedResponse{.status = 200, .body = "not json"};
  };
  auto refused = call("null");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(),
            R"(API fetch error (Status: 401 Unauthorized): {"error":"Unauthorized"})");
  auto answered = call(R"("token")");
  ASSERT_TRUE(answered.ok) << answered.json;
  // The body is handed on as text without being parsed, so something that is not JSON is still a
  // success.
  EXPECT_EQ(answered.value(), json::Value("not json"));
}

TEST_F(ContactsCommand, RefusesNamesThatWouldChangeTheHost) {
  // The first name holds a slash and a question mark, which would end the host part of an address
  // early. The empty name and the leading hyphen are refused as well.
  for (const std::string subdomain : {"evil.example/x?", "", "-team"}) {
    auto answer = call("null", 0, subdomain);
    EXPECT_FALSE(answer.ok) << subdomain;
  }
  auto project =
      call_command("get_contacts_data", R"({"projectName":"a@b","subdomain":"team","projectId":1,)"
                                        R"("formId":1,"limit":1,"lastId":0})");
  EXPECT_FALSE(project.ok);
  // All four bad names, the project name a@b included, were refused without a request.
  EXPECT_TRUE(server_.requests().empty());

  // The names are valid from here on, so the failure comes from the connection. Its prefix has a
  // small "connection", unlike the one of fetch_remote_text_api.
  env_.set("QUORVANE_WORKER_ORIGIN", closed_origin());
  auto unreachable = call("null");
  EXPECT_FALSE(unreachable.ok);
  EXPECT_TRUE(unreachable.error().starts_with("HTTP connection error: ")) << unreachable.error();
}

}  // namespace
}  // namespace quorvane
