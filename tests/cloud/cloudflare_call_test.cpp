// The one way of the Cloudflare REST calls, against a loopback server: the
// sentence of each refused answer, the waits of a rate limit and their bound,
// and the renewal of a refused login token.

#include <atomic>
#include <chrono>

#include "cloud/cloud_fixture.hpp"
#include "cloud/cloudflare_call.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "fakes/loopback_http_server.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// Cloudflare's own wording for a rate limit. The expected sentences below contain none of it, so a
// 429 must be turned into the fixed sentence and not passed through like other error messages.
constexpr std::string_view rate_limited =
    R"({"success":false,"errors":[{"code":971,"message":"Please wait and consider throttling your request speed"}]})";
// The part shared by all 429 answers. It ends in a space because each case appends its own waiting
// time, such as "in 40 seconds".
constexpr std::string_view limit_sentence =
    "Cloudflare limits how many requests an account may make (1,200 in five minutes), and this "
    "account has reached the limit: try again ";

// The table fixes how the sentence is built. Several errors are joined with "; ", an error without
// a message shows only its code, and an empty error object adds nothing. A body that is not JSON
// leaves just the status. Waits below a minute are given in seconds and longer ones in minutes
// rounded up, so 60 reads as 1 minute and 61 as 2 minutes. A missing header or an HTTP date gives
// "in a few minutes".
TEST(CloudflareRefusalTest, EachRefusedAnswerReadsAsOneSentence) {
  struct Case {
    long status;
    std::string retry_after;  // empty: no header
    std::string body;
    std::string text;
  } cases[] = {
      {403, "", R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}]})",
       "Cloudflare answered 403 Forbidden: Authentication error (code 10000)"},
      {400, "",
       R"({"errors":[{"code":7500,"message":"no such table: t"},{"message":"second"},{"code":42},{}]})",
       "Cloudflare answered 400 Bad Request: no such table: t (code 7500); second; code 42"},
      {502, "", "<html>bad gateway</html>", "Cloudflare answered 502 Bad Gateway"},
      {599, "", "", "Cloudflare answered 599 <unknown status code>"},
      {429, "1", std::string(rate_limited), std::string(limit_sentence) + "in 1 second"},
      {429, "40", std::string(rate_limited), std::string(limit_sentence) + "in 40 seconds"},
      {429, "60", std::string(rate_limited), std::string(limit_sentence) + "in 1 minute"},
      {429, "61", std::string(rate_limited), std::string(limit_sentence) + "in 2 minutes"},
      {429, "300", std::string(rate_limited), std::string(limit_sentence) + "in 5 minutes"},
      {429, "", std::string(rate_limited), std::string(limit_sentence) + "in a few minutes"},
      {429, "Wed, 21 Oct 2026 07:28:00 GMT", "", std::string(limit_sentence) + "in a few minutes"},
  };
  for (const auto& c : cases) {
    http::HttpResponse response{.status = c.status, .body = c.body};
    // The header is left out entirely for an empty value, so those cases exercise a missing header
    // and not an empty one.
    if (!c.retry_after.empty()) response.headers.emplace_back("retry-after", c.retry_after);
    EXPECT_EQ(cloud::refusal_text(response), c.text) << c.status << " " << c.body;
  }
}

// Puts a scripted server in front of the REST calls. The answers and the counter live in the
// fixture, while each serve() starts a new server with an empty request list.
class CloudflareCallTest : public CloudTest {
 protected:
  // Serves `answers` in turn, the last one for ever.
  void serve(std::vector<ServedResponse> answers) {
    answers_ = std::move(answers);
    server_ = std::make_unique<LoopbackHttpServer>([this](const ReceivedRequest&) {
      // With two answers the indexes run 0, 1, 1, 1. The list must hold at least one answer,
      // because size() - 1 wraps around on an empty one. The counter carries on across serve()
      // calls, so a test that serves several answers again must reset it first.
      const std::size_t index = std::min(served_++, answers_.size() - 1);
      return answers_[index];
    });
    home.env().set("CLOUDFLARE_API_BASE_URL", server_->origin() + "/client/v4");
  }
  static ServedResponse limited(std::string seconds) {
    return {.status = 429,
            .headers = {{"retry-after", std::move(seconds)}},
            .body = std::string(rate_limited)};
  }
  static ServedResponse ok() { return {.body = R"({"success":true,"result":[]})"}; }
  std::vector<ReceivedRequest> requests() const { return server_->requests(); }

  std::vector<ServedResponse> answers_;
  std::atomic<std::size_t> served_{0};
  // Declared last so that it is destroyed first: its handler reads answers_ and served_ through
  // this.
  std::unique_ptr<LoopbackHttpServer> server_;
};

// A wait is followed by another try only if the call may be repeated, the answer names a wait, and
// that wait fits the patience. Otherwise the 429 itself is the result after a single request. The
// first case really sleeps about two seconds.
TEST_F(CloudflareCallTest, ARateLimitIsWaitedOutOnlyByACallThatMayBeRepeatedAndWithinPatience) {
  struct Case {
    std::vector<ServedResponse> answers;
    cloud::Repeat repeat;
    long status;           // of the answer the call ends with
    std::size_t requests;  // sent in all
    std::chrono::seconds patience = cloud::rate_limit_patience;
  } cases[] = {
      {{limited("1"), limited("1"), ok()}, cloud::Repeat::allowed, 200, 3},
      {{limited("1"), ok()}, cloud::Repeat::never, 429, 1},
      {{limited("61"), ok()}, cloud::Repeat::allowed, 429, 1},
      {{{.status = 429, .body = std::string(rate_limited)}, ok()}, cloud::Repeat::allowed, 429, 1},
      // No wait asked for still sleeps a second a try, and those seconds use
      // up the patience: the call ends with the limit, never loops.
      {{limited("0"), limited("0"), limited("0"), limited("0"), ok()},
       cloud::Repeat::allowed,
       429,
       3,
       std::chrono::seconds(2)},
  };
  for (auto& c : cases) {
    serve(c.answers);
    // Without the reset the second case would begin at index min(3, 1) = 1 and receive the success
    // instead of the 429.
    served_ = 0;
    http::HttpClient client;
    auto answer = cloud::call_with_token(client,
                                         {.method = "DELETE",
                                          .path = "/accounts/acc1/thing",
                                          .repeat = c.repeat,
                                          .patience = c.patience},
                                         "t");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    // In the case with two seconds of patience, three requests have two one-second sleeps between
    // them. The fourth 429 and the success behind it stay unserved, which shows that the call
    // stopped by itself.
    EXPECT_EQ(requests().size(), c.requests);
    EXPECT_EQ(requests().back().header("authorization"), "Bearer t");
  }
}

// Three rounds share one client and one token cache: a renewal that helps, a renewal that does
// not, and a token given by the caller, which is never replaced.
TEST_F(CloudflareCallTest, ARefusedLoginTokenIsAskedForAgainOnceAndAGivenTokenNever) {
  // The fake hands out the same token each time, so a renewal can be seen only in the number of
  // npx calls, not in the header.
  answer({{.match = {"auth"}, .stdout_text = R"({"token":"login-token"})"}});
  const ServedResponse refused{
      .status = 403, .body = R"({"errors":[{"code":10000,"message":"Authentication error"}]})"};
  serve({refused, ok()});
  http::HttpClient client;
  auto renewed = cloud::call_with_login(client, {.path = "/user"});
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->status, 200);
  EXPECT_EQ(calls().size(), 2u) << "the token was asked for again";
  EXPECT_EQ(requests().size(), 2u);

  // This round starts with the token cached by the one before. A single answer repeats for ever,
  // so a call that kept renewing would show more than two requests.
  serve({refused});
  served_ = 0;
  forget_calls();
  auto still = cloud::call_with_login(client, {.path = "/user"});
  ASSERT_TRUE(still.has_value());
  // A refusal that outlasts the renewal is still an answer with a status, not an error of the
  // call.
  EXPECT_EQ(still->status, 403);
  EXPECT_EQ(requests().size(), 2u) << "one renewal, not more";

  serve({refused});
  forget_calls();
  auto given = cloud::call_with_token(client, {.path = "/user"}, "user-token");
  EXPECT_EQ(given->status, 403);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(calls().empty());
}

// Callers tell the two failures apart by kind, so each is provoked separately.
TEST_F(CloudflareCallTest, NoAnswerSaysWhetherTheTokenOrTheNetworkFailed) {
  // Port 9 on the loopback address is expected to have no listener, so the connection is refused
  // without leaving the machine.
  home.env().set("CLOUDFLARE_API_BASE_URL", "http://127.0.0.1:9/client/v4");
  http::HttpClient client;
  auto unreachable = cloud::call_with_token(client, {.path = "/user"}, "t");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, cloud::NoAnswer::transport);
  answer({{.match = {"auth"}, .stdout_text = "no", .exit = 1}});
  // The server is still unreachable here, so the kind login_token shows that the missing token
  // ends the call before the network can.
  auto no_token = cloud::call_with_login(client, {.path = "/user"});
  ASSERT_FALSE(no_token.has_value());
  EXPECT_EQ(no_token.error().kind, cloud::NoAnswer::login_token);
  EXPECT_TRUE(no_token.error().text.starts_with("ERR_WRANGLER_AUTH_TOKEN_FAILED"))
      << no_token.error().text;
}

}  // namespace
}  // namespace quorvane::testing
