// A publish's login check against the fake Cloudflare API with the real pinned
// wrangler: with a token at hand it is one request to the account's details
// and no wrangler start; a refused or expired token goes to wrangler, which
// renews a login itself; a login that cannot reach the site's account is
// refused on either road.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud/real_wrangler_fixture.hpp"

namespace quorvane::testing {
namespace {

constexpr std::string_view site_account = "0123456789abcdef0123456789abcdef";

class PublishLoginTest : public RealWranglerTest {
 protected:
  Answer check(std::string_view account = site_account) {
    return call("check_publish_login", fmt::format(R"({{"accountId":"{}"}})", account));
  }

  // "<method> <path below the REST base> <status>" of every API request so far.
  std::vector<std::string> requests() {
    std::vector<std::string> seen;
    for (const auto& request : entries(api().state(), "requests")) {
      std::string path = request.find("path")->as_string();
      if (!path.starts_with("/client/v4")) continue;
      seen.push_back(fmt::format("{} {} {}", request.find("method")->as_string(),
                                 path.substr(std::string_view("/client/v4").size()),
                                 *request.find("status")->as_number().as_i64()));
    }
    return seen;
  }

  std::size_t wrangler_runs() { return npx_calls().size(); }

  // Whether a `wrangler whoami` ran after the first `since` runs.
  bool whoami_ran_since(std::size_t since) {
    const auto calls = npx_calls();
    return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(since), calls.end(),
                       [](const auto& call) {
                         return std::find(call.begin(), call.end(), "whoami") != call.end();
                       });
  }
};

// The API token of the environment, and wrangler's own browser login as its
// configuration folder keeps it (a new program start holds no token of its own).
TEST_F(PublishLoginTest, AGoodTokenAtHandIsOneRequestAndNoWranglerStart) {
  for (const bool browser_login : {false, true}) {
    SCOPED_TRACE(browser_login ? "browser login" : "API token of the environment");
    if (browser_login) sign_in_through_browser();
    const std::size_t runs = wrangler_runs();
    const std::size_t before = requests().size();

    auto answer = check();
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_NE(answer.value().as_string().find(site_account), std::string::npos);
    EXPECT_EQ(wrangler_runs(), runs);
    auto seen = requests();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(seen, std::vector<std::string>{fmt::format("GET /accounts/{} 200", site_account)});
  }
}

// Cloudflare refuses the token (revoked, say) while wrangler's login is good:
// the person is told nothing, and the next check asks Cloudflare again.
TEST_F(PublishLoginTest, ARefusedTokenFallsBackToWranglerWhichFindsTheLogin) {
  http::HttpClient client;
  auto injected = client.send(
      {.method = "POST",
       .url = api().origin() + "/__fail",
       .body = fmt::format(R"({{"method":"GET","path":"/accounts/{}","status":403,)"
                           R"("body":{{"success":false,"errors":[{{"code":10000,)"
                           R"("message":"Authentication error"}}],"messages":[],"result":null}}}})",
                           site_account)});
  ASSERT_TRUE(injected && injected->status == 200);

  auto answer = check();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(whoami_ran_since(0));
  EXPECT_EQ(requests().front(), fmt::format("GET /accounts/{} 403", site_account));
}

// The login's token expired while the program held it: wrangler renews it,
// and the check then says the login is good.
TEST_F(PublishLoginTest, AnExpiredTokenIsRenewedThroughWrangler) {
  api().limits(R"({"tokenLifetime":8})");
  sign_in_through_browser();
  // A REST call of the program takes wrangler's token and keeps it.
  ASSERT_TRUE(
      call("get_workers_subdomain_command", fmt::format(R"({{"accountId":"{}"}})", site_account))
          .ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(8500));
  const std::size_t runs = wrangler_runs();

  auto answer = check();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(whoami_ran_since(runs));
  const auto seen = requests();
  EXPECT_NE(std::find(seen.begin(), seen.end(), fmt::format("GET /accounts/{} 403", site_account)),
            seen.end())
      << "the expired token was asked first and refused";
  std::vector<std::string> grants;
  for (const auto& step : entries(api().state(), "oauth"))
    grants.push_back(step.find("grant")->as_string());
  ASSERT_GE(grants.size(), 2u);
  EXPECT_EQ(grants[1], "refresh_token");
}

// A valid login of other accounts than the site's: Cloudflare does not answer
// the site's account, wrangler lists the login's accounts without it, and the
// publish is refused rather than sent to an account the site does not live in.
TEST_F(PublishLoginTest, ALoginThatCannotReachTheSitesAccountIsRefused) {
  for (const bool browser_login : {false, true}) {
    SCOPED_TRACE(browser_login ? "browser login" : "API token of the environment");
    if (browser_login) sign_in_through_browser();
    const std::size_t runs = wrangler_runs();
    auto answer = check("ffffffffffffffffffffffffffffffff");
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with("ERR_LOGIN_OTHER_ACCOUNT: ")) << answer.error();
    EXPECT_TRUE(whoami_ran_since(runs)) << "only wrangler's answer is taken as a refusal";
  }
}

// No account to compare (a site whose account was never read): the login alone.
TEST_F(PublishLoginTest, WithoutAnAccountTheLoginAloneIsChecked) {
  auto answer = check("");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(whoami_ran_since(0));
}

}  // namespace
}  // namespace quorvane::testing
