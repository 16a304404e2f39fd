// Accounts, Workers, R2 availability and the account configuration.

#include "cloud/cloud_fixture.hpp"
#include "fakes/loopback_http_server.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// Runs the account commands against a faked wrangler tool and a loopback Cloudflare API, and
// compares the JSON or error text they give. answer() sets what the tool prints and its exit code,
// calls() lists its runs, and CLOUDFLARE_API_BASE_URL sends HTTP requests to the test's server.
// The login token is cached between commands, so loops that count tool runs or repeat a login
// clear that cache. The settings tests also work on the selected account's config.json, so they
// call select_account first, except the one that checks what happens without a selection.
class AccountsTest : public CloudTest {};

TEST_F(AccountsTest, AccountsComeFromWhoamiUnchanged) {
  // An empty account list is a valid answer, while a missing "accounts" key is a format error that
  // quotes the output. When the tool exits with 1, the error joins its standard output and
  // standard error with a line break.
  struct Case {
    FakeAnswer answer;
    bool ok;
    std::string expected;  // the answer's JSON, or the error text
  } cases[] = {
      {{.stdout_text = R"({"loggedIn":true,"accounts":[{"id":"a1","name":"Mine"}]})"},
       true,
       R"([{"id":"a1","name":"Mine"}])"},
      {{.stdout_text = R"({"loggedIn":true,"accounts":[]})"}, true, "[]"},
      {{.stdout_text = R"({"loggedIn":true})"},
       false,
       "Unexpected accounts format: {\"loggedIn\":true}"},
      {{.stdout_text = "{\"loggedIn\":false}", .stderr_text = "log in first", .exit = 1},
       false,
       "ERR_ACCOUNTS_FETCH_FAILED: {\"loggedIn\":false}\nlog in first"},
  };
  for (const auto& c : cases) {
    answer({c.answer});
    auto accounts = call("get_cloudflare_accounts", R"({"token":"ignored"})");
    ASSERT_EQ(accounts.ok, c.ok) << accounts.json;
    // Exactly one of the two texts is meaningful, depending on whether the case expects success.
    EXPECT_EQ(c.ok ? accounts.json : accounts.error(), c.expected);
  }
}

TEST_F(AccountsTest, WorkersUseTheGivenTokenOrTheLoginToken) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ServedResponse{.body = R"({"success":true,"result":[{"id":"my-site"}]})"};
  });
  home.env().set("CLOUDFLARE_API_BASE_URL", server.origin() + "/client/v4");
  answer({{.match = {"auth"}, .stdout_text = R"({"token":"login-token"})"}});

  // Only the first is a token to send as it stands. "loggedIn", "demo-token" and the empty string
  // all stand for the login token, which is fetched from the tool.
  for (std::string token : {"user-token", "loggedIn", "demo-token", ""}) {
    auto workers =
        call("get_cloudflare_workers", R"({"token":")" + token + R"(","accountId":"acc1"})");
    ASSERT_TRUE(workers.ok) << workers.error();
    EXPECT_EQ(workers.json, R"([{"id":"my-site"}])");
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/client/v4/accounts/acc1/workers/scripts");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer user-token");
  // The server saw the requests in loop order, so index 0 is the user's token and 1 to 3 are the
  // replaced ones.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].header("authorization"), "Bearer login-token");
  }
  EXPECT_EQ(calls().size(), 1u);  // one tool run, then the cache
}

TEST_F(AccountsTest, RefusedWorkerListingsDropTheLoginTokenOnlyWhenItWasRefused) {
  // 401, 403 and a 400 carrying code 10000 count as a refused token. A 404, an unknown status, or
  // a 200 whose body has no usable result fails the listing but keeps the token; in the last case
  // the body itself is the error.
  struct Case {
    long status;
    std::string body;
    bool token_dropped;
    std::string error;
  } cases[] = {
      {400, R"({"errors":[{"code":10000}]})", true,
       "Cloudflare answered 400 Bad Request: code 10000"},
      {403, "nope", true, "Cloudflare answered 403 Forbidden"},
      {401, "", true, "Cloudflare answered 401 Unauthorized"},
      {404,
       R"({"errors":[{"code":10007,"message":"This Worker does not exist on your account."}]})",
       false,
       "Cloudflare answered 404 Not Found: This Worker does not exist on your account. (code "
       "10007)"},
      {599, "odd", false, "Cloudflare answered 599 <unknown status code>"},
      {200, R"({"success":true,"result":null})", false, R"({"success":true,"result":null})"},
      {200, "not json", false, "not json"},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server(
        [&](const ReceivedRequest&) { return ServedResponse{.status = c.status, .body = c.body}; });
    home.env().set("CLOUDFLARE_API_BASE_URL", server.origin() + "/client/v4");
    // Starts the run count at zero, since the number of tool runs is what shows whether the token
    // was dropped.
    forget_calls();
    answer({{.match = {"auth"}, .stdout_text = R"({"token":"t"})"}});
    // Fills the cache with the first tool run, so the listing below needs no run of its own.
    ASSERT_TRUE(cloud::get_wrangler_auth_token());
    auto workers = call("get_cloudflare_workers", R"({"token":"loggedIn","accountId":"acc1"})");
    ASSERT_FALSE(workers.ok);
    EXPECT_EQ(workers.error(), c.error);
    // Asks for the token again: if the cache survived, the count stays at 1; if the listing
    // dropped it, the tool runs a second time and the count is 2.
    ASSERT_TRUE(cloud::get_wrangler_auth_token());
    EXPECT_EQ(calls().size(), c.token_dropped ? 2u : 1u) << c.status;
    // Cases that keep the token would otherwise leave it cached, and the next case's first fetch
    // would not run the tool.
    cloud::clear_wrangler_token_cache();
  }
}

TEST_F(AccountsTest, WorkerListingFailuresBeforeAnAnswer) {
  // Nothing is expected to listen on this loopback port, so the connection fails without leaving
  // the machine.
  home.env().set("CLOUDFLARE_API_BASE_URL", "http://127.0.0.1:9/client/v4");
  auto unreachable = call("get_cloudflare_workers", R"({"token":"t","accountId":"acc1"})");
  EXPECT_TRUE(unreachable.error().starts_with("ERR_CLOUDFLARE_NETWORK_ERROR: "))
      << unreachable.error();
  // The id becomes a segment of the request path, so one with slashes and dots must be refused.
  auto bad_account = call("get_cloudflare_workers", R"({"token":"t","accountId":"acc/../zones"})");
  EXPECT_FALSE(bad_account.ok);
  // The calls above brought their own token, so nothing is cached and the empty token forces a run
  // of the tool, which fails.
  answer({{.match = {"auth"}, .stdout_text = "no token", .exit = 1}});
  auto no_token = call("get_cloudflare_workers", R"({"token":"","accountId":"acc1"})");
  EXPECT_TRUE(no_token.error().starts_with("ERR_WRANGLER_AUTH_TOKEN_FAILED")) << no_token.error();
}

TEST_F(AccountsTest, R2StatusReadsTheListingsExitAndSignatures) {
  // Exit 0 means true whatever the output says, even with 10042 in it. On a failed exit, a known
  // signature in either stream means false, and other output becomes the error text. With empty
  // standard output that text starts with the line break that joins the streams.
  struct Case {
    FakeAnswer answer;
    std::string expected;  // "true", "false" or the error text
  } cases[] = {
      {{.stdout_text = "name: x", .stderr_text = "ignored 10042"}, "true"},
      {{.stdout_text = "code: 10042", .exit = 1}, "false"},
      {{.stderr_text = "Please enable R2 through the dashboard", .exit = 1}, "false"},
      {{.stderr_text = "403 Forbidden", .exit = 1}, "false"},
      {{.stderr_text = "payment required", .exit = 1}, "\npayment required"},  // case counts
      {{.stdout_text = "out", .stderr_text = "fetch failed", .exit = 1}, "out\nfetch failed"},
  };
  for (const auto& c : cases) {
    answer({c.answer});
    auto status = call("check_r2_status_api", R"({"accountId":"acc1"})");
    EXPECT_EQ(status.ok ? status.json : status.error(), c.expected) << c.answer.stderr_text;
  }
  auto all = calls();
  EXPECT_EQ(all.back().argv, (std::vector<std::string>{"wrangler", "r2", "bucket", "list"}));
  EXPECT_EQ(all.back().account_id, "acc1");

  answer({});
  ASSERT_TRUE(call("check_r2_status_api", R"({"accountId":""})").ok);
  EXPECT_EQ(calls().back().account_id, "");  // set, to an empty value
}

class AccountSettingsTest : public CloudTest {
 protected:
  // Where the settings of acc1 are stored; tests write it directly to set up a state and read it
  // back to see exactly what was saved.
  std::filesystem::path account_file() const { return home.roaming() / "acc1" / "config.json"; }
};

TEST_F(AccountSettingsTest, MissingOrMistypedFilesLoadAsTheEmptyRecord) {
  select_account("acc1");
  const std::string empty =
      R"({"parent_domain":null,"custom_domain":null,"api_token":null,"zone_id":null,"backup_bucket_name":null,"subdomain":null})";
  auto missing = call("load_account_config_command");
  // Both sides pass through the same writer, so spacing in the literal cannot cause a mismatch.
  EXPECT_EQ(json::write(missing.value()), json::write(json::parse(empty).value()));
  EXPECT_TRUE(std::filesystem::is_directory(home.roaming() / "acc1"));  // made by the load

  // One field of the wrong type discards the whole record: zone_id is a valid string here, yet it
  // too loads as null.
  write_file(account_file(), R"({"subdomain":7,"zone_id":"z"})");
  EXPECT_EQ(json::write(call("load_account_config_command").value()),
            json::write(json::parse(empty).value()));
}

TEST_F(AccountSettingsTest, SavesTrimAndKeepTheOtherFieldsAndNeverTheToken) {
  select_account("acc1");
  write_file(
      account_file(),
      R"({"api_token":"old-secret","backup_bucket_name":"quorvane-backups","subdomain":"me"})");
  auto loaded = call("load_account_config_command");
  // The file does hold a token at this point; loading hides it from the caller.
  EXPECT_TRUE(loaded.value().find("api_token")->is_null());

  // Trimming covers the ideographic space U+3000 as well as ASCII blanks. A zoneId of blanks alone
  // is stored as an empty string, not as null.
  ASSERT_TRUE(
      call(
          "save_account_config_command",
          R"({"parentDomain":" example.com\u3000","customDomain":"assets.example.com ","zoneId":"  "})")
          .ok);
  // Compared as raw file text, which shows that the old token is gone from the disk too, while the
  // bucket name and subdomain, which this command does not take, are carried over.
  EXPECT_EQ(
      read_file(account_file()),
      R"({"parent_domain":"example.com","custom_domain":"assets.example.com","api_token":null,"zone_id":"","backup_bucket_name":"quorvane-backups","subdomain":"me"})");

  ASSERT_TRUE(call("save_account_subdomain_command", R"({"subdomain":"  team \n"})").ok);
  // The second save replaces "team" with an empty string, so blank input clears the subdomain and
  // is not ignored.
  ASSERT_TRUE(call("save_account_subdomain_command", R"({"subdomain":"   "})").ok);
  EXPECT_EQ(
      read_file(account_file()),
      R"({"parent_domain":"example.com","custom_domain":"assets.example.com","api_token":null,"zone_id":"","backup_bucket_name":"quorvane-backups","subdomain":""})");
}

// A typed subdomain is held to the form the API's answer is held to; a refused
// one leaves the stored one in place.
TEST_F(AccountSettingsTest, ATypedSubdomainMustBeAHostLabel) {
  select_account("acc1");
  ASSERT_TRUE(call("save_account_subdomain_command", R"({"subdomain":"kept"})").ok);
  // A 17 MiB input checks that the error quotes only a shortened form of what was typed: the
  // message must stay under 200 bytes.
  const std::string long_label(17 * 1024 * 1024, 'a');
  // The 64-character label is one over the DNS limit of 63. The others break the label rules with
  // a slash, a dot, a hyphen at either end, a space or an at sign.
  for (const std::string& typed :
       std::vector<std::string>{"a/../b", "team.example", "-team", "team-", "a b", "x@y",
                                std::string(64, 'a'), long_label}) {
    // Written through the JSON writer so that the typed text arrives escaped correctly, whatever
    // it holds.
    auto saved = call("save_account_subdomain_command",
                      R"({"subdomain":)" + json::write(json::Value(typed)) + "}");
    EXPECT_FALSE(saved.ok) << typed.substr(0, 80);
    EXPECT_TRUE(saved.error().starts_with("ERR_INVALID_SUBDOMAIN: \""))
        << saved.error().substr(0, 200);
    EXPECT_LT(saved.error().size(), 200u);
  }
  EXPECT_EQ(call("load_account_config_command").value().find("subdomain")->as_string(), "kept");
  // Outer blanks are trimmed before the check, and upper case is kept as typed.
  ASSERT_TRUE(call("save_account_subdomain_command", R"({"subdomain":" Team-42 "})").ok);
  EXPECT_EQ(call("load_account_config_command").value().find("subdomain")->as_string(), "Team-42");
}

TEST_F(AccountSettingsTest, NoSelectedAccountNeverOverwritesTheSystemConfiguration) {
  write_config(R"({"d1_db_ids":{"a":"b"}})");
  // Taken after write_config and without selecting an account; the failed save must leave this
  // text exactly as it was.
  const std::string before = system_config();
  auto saved = call("save_account_subdomain_command", R"({"subdomain":"me"})");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(system_config(), before);
}

TEST_F(AccountSettingsTest, TheWorkersSubdomainIsReadFromTheAccountAndKeptWithIt) {
  // Code 10007 means that no subdomain exists, under 404 as well as 400, and gives success with an
  // empty string. Only a valid label from the API replaces the stored value; an invalid one, a
  // missing field or a server error leaves "typed" in place.
  struct Case {
    long status;
    std::string body;
    bool ok;
    std::string expected;  // the subdomain, or the error text
    std::string stored;    // the account file's subdomain afterwards
  } cases[] = {
      {200, R"({"success":true,"result":{"subdomain":"harbour-team"}})", true, "harbour-team",
       "harbour-team"},
      // No workers.dev subdomain chosen yet: none, and the typed one is kept.
      {404,
       R"({"success":false,"errors":[{"code":10007,"message":"workers.api.error.not_found"}]})",
       true, "", "typed"},
      {200, R"({"success":true,"result":{"subdomain":"a/../b"}})", false,
       "ERR_INVALID_SUBDOMAIN: \"a/../b\" is not a host name label", "typed"},
      {200, R"({"success":true,"result":{}})", false, R"({"success":true,"result":{}})", "typed"},
      // Whatever the status that carries it.
      {400, R"({"success":false,"errors":[{"code":10007,"message":"not found"}]})", true, "",
       "typed"},
      {500, "down", false, "Cloudflare answered 500 Internal Server Error", "typed"},
  };
  select_account("acc1");
  for (const auto& c : cases) {
    LoopbackHttpServer server(
        [&](const ReceivedRequest&) { return ServedResponse{.status = c.status, .body = c.body}; });
    home.env().set("CLOUDFLARE_API_BASE_URL", server.origin() + "/client/v4");
    answer({{.match = {"auth"}, .stdout_text = R"({"token":"login-token"})"}});
    // Puts the same known value back before each case, so the stored result shows whether this
    // case's answer replaced it.
    ASSERT_TRUE(call("save_account_subdomain_command", R"({"subdomain":"typed"})").ok);
    auto subdomain = call("get_workers_subdomain_command", R"({"accountId":"acc1"})");
    ASSERT_EQ(subdomain.ok, c.ok) << c.body;
    // A successful answer is a JSON string, so it is parsed to drop the quotes before the
    // comparison.
    EXPECT_EQ(c.ok ? json::parse(subdomain.json)->as_string() : subdomain.error(), c.expected);
    EXPECT_EQ(call("load_account_config_command").value().find("subdomain")->as_string(), c.stored)
        << c.body;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/client/v4/accounts/acc1/workers/subdomain");
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer login-token");
    // The next case sets up its own tool answer and server, so it should not begin with a token
    // left from this one.
    cloud::clear_wrangler_token_cache();
  }
}

TEST_F(AccountSettingsTest, AnotherAccountsSubdomainIsAnsweredButNotStored) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ServedResponse{.body = R"({"success":true,"result":{"subdomain":"theirs"}})"};
  });
  home.env().set("CLOUDFLARE_API_BASE_URL", server.origin() + "/client/v4");
  answer({{.match = {"auth"}, .stdout_text = R"({"token":"t"})"}});
  // The selected account is acc1 while the request below asks about acc2. The answer is returned,
  // but storing it would put another account's subdomain into acc1's file.
  select_account("acc1");
  ASSERT_TRUE(call("save_account_subdomain_command", R"({"subdomain":"mine"})").ok);
  auto other = call("get_workers_subdomain_command", R"({"accountId":"acc2"})");
  ASSERT_TRUE(other.ok) << other.error();
  EXPECT_EQ(other.json, R"("theirs")");
  EXPECT_EQ(call("load_account_config_command").value().find("subdomain")->as_string(), "mine");
  // As with the Worker listing, an account id that would alter the request path is refused, even
  // though the server here answers any request with success.
  EXPECT_FALSE(call("get_workers_subdomain_command", R"({"accountId":"acc/../x"})").ok);
}

}  // namespace
}  // namespace quorvane::testing
