// The one-step domain connection: the zone looked up with the user's API token,
// the domain attached, the settings recorded and the token kept only in the
// credential store. Runs inside its own session bus with a fresh keyring.

#include "cloud/cloud_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// Adds a zone lookup server and a clean credential entry to the cloud fixture.
class ConnectDomainTest : public CloudTest {
 protected:
  // The credential store does not live in the temporary home, so a token stored by an earlier test
  // would still be there and spoil the checks for an absent one. The result is dropped because
  // there may be nothing to delete.
  void SetUp() override {
    CloudTest::SetUp();
    (void)secrets::delete_secure_key("cloudflare_api_token_acc1");
  }
  void serve_zones(std::string body) {
    // The body is captured by value because the handler outlives this call.
    api_ = std::make_unique<LoopbackHttpServer>(
        [body](const ReceivedRequest&) { return ServedResponse{.body = body}; });
    home.env().set("CLOUDFLARE_API_BASE_URL", api_->origin() + "/client/v4");
  }
  // Held by the fixture so that the server runs until the test ends. Serving again replaces it,
  // and its request list starts empty.
  std::unique_ptr<LoopbackHttpServer> api_;
};

// Follows one successful connection through each place it touches: the lookup, the wrangler call,
// the account file and the credential store.
TEST_F(ConnectDomainTest, RecordsTheDomainAndKeepsTheTokenOnlyInTheCredentialStore) {
  select_account("acc1");
  serve_zones(R"({"success":true,"result":[{"id":"zone123","name":"example.test"}]})");
  // Both values carry stray white space, and the \n is a JSON escape that becomes a real line
  // break in the token. The checks below expect trimmed values; a line break would not be valid
  // inside the authorization header.
  auto connected = call(
      "connect_r2_custom_domain_command",
      R"({"accountId":"acc1","parentDomain":"  example.test ","apiToken":" user-api-token-xyz\n"})");
  ASSERT_TRUE(connected.ok) << connected.error();
  EXPECT_EQ(connected.value(), json::Value("assets.example.test"));

  auto requests = api_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Only active zones are asked for, by the trimmed parent domain and not by the assets subdomain.
  EXPECT_EQ(requests[0].target, "/client/v4/zones?name=example.test&status=active");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer user-api-token-xyz");
  ASSERT_EQ(calls().size(), 1u);
  // The zone id comes from the lookup answer, as the caller never supplies one.
  EXPECT_EQ(calls()[0].argv,
            (std::vector<std::string>{"--yes", "wrangler", "r2", "bucket", "domain", "add",
                                      "quorvane-assets", "--domain", "assets.example.test",
                                      "--zone-id", "zone123"}));
  // The whole file is compared, so api_token must be written as null and a token placed in some
  // other member would also fail the test.
  const std::string account_file = read_file(home.roaming() / "acc1" / "config.json");
  EXPECT_EQ(
      account_file,
      R"({"parent_domain":"example.test","custom_domain":"assets.example.test","api_token":null,"zone_id":"zone123","backup_bucket_name":null,"subdomain":null})");
  // The entry name ends in the account id, which keeps the tokens of different accounts apart.
  EXPECT_EQ(secrets::get_secure_key("cloudflare_api_token_acc1").value(),
            std::optional<std::string>("user-api-token-xyz"));
}

// Covers a failed lookup first and then a failed attachment, since the two leave different traces:
// only the second reaches wrangler.
TEST_F(ConnectDomainTest, FailuresBeforeTheAttachmentChangeNothing) {
  select_account("acc1");
  struct Case {
    std::string zones;
    std::string error;
  } cases[] = {
      {R"({"success":true,"result":[]})",
       "Could not find Zone ID for domain 'example.test'. Please verify that this domain is active "
       "on Cloudflare and your API Token has 'Zone.Zone:Read' and 'Zone.Cache Purge:Edit' "
       "permissions."},
  };
  for (const auto& c : cases) {
    serve_zones(c.zones);
    auto connected =
        call("connect_r2_custom_domain_command",
             R"({"accountId":"acc1","parentDomain":"example.test","apiToken":"secret-token"})");
    EXPECT_EQ(connected.error(), c.error);
    // The whole answer is searched, so the token may not appear outside the error text either.
    EXPECT_EQ(connected.json.find("secret-token"), std::string::npos);
  }
  // The checks for the failed lookup must stand before the next part, which does call wrangler.
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(std::filesystem::exists(home.roaming() / "acc1" / "config.json"));
  EXPECT_EQ(secrets::get_secure_key("cloudflare_api_token_acc1").value(),
            std::optional<std::string>());

  // From here the zone is found and only the attachment fails. Distinct texts for the two streams
  // show that both reach the error message in the right places.
  answer({{.match = {"add"}, .stdout_text = "o", .stderr_text = "e", .exit = 1}});
  serve_zones(R"({"result":[{"id":"zone123"}]})");
  auto refused =
      call("connect_r2_custom_domain_command",
           R"({"accountId":"acc1","parentDomain":"example.test","apiToken":"secret-token"})");
  EXPECT_EQ(refused.error(), "Wrangler domain connection failed. stdout: o\nstderr: e");
  // The token was good enough for the lookup, yet none may remain in the store once the attachment
  // has failed.
  EXPECT_EQ(secrets::get_secure_key("cloudflare_api_token_acc1").value(),
            std::optional<std::string>());
}

// No account is selected here, and the accountId in the arguments does not make up for that. The
// empty request and call lists show that the command stops before it sends the token anywhere.
TEST_F(ConnectDomainTest, WithoutASelectedAccountNothingIsLookedUpOrAttached) {
  serve_zones(R"({"result":[{"id":"zone123"}]})");
  auto connected =
      call("connect_r2_custom_domain_command",
           R"({"accountId":"acc1","parentDomain":"example.test","apiToken":"secret-token"})");
  EXPECT_EQ(connected.error(),
            "ERR_NO_ACCOUNT_SELECTED: the account configuration is kept only for a selected "
            "account");
  EXPECT_TRUE(api_->requests().empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(ConnectDomainTest, AnErrorPageEchoingTheRequestNeverShowsTheToken) {
  select_account("acc1");
  // This page repeats the token twice, once from the received header and once as plain text, so
  // hiding only the header form would not be enough.
  api_ = std::make_unique<LoopbackHttpServer>([](const ReceivedRequest& request) {
    return ServedResponse{
        .status = 502,
        .body = "proxy saw Authorization: " + request.header("authorization").value_or("") +
                " and token=user-api-token-echoed"};
  });
  home.env().set("CLOUDFLARE_API_BASE_URL", api_->origin() + "/client/v4");
  auto connected = call(
      "connect_r2_custom_domain_command",
      R"({"accountId":"acc1","parentDomain":"example.test","apiToken":"user-api-token-echoed"})");
  EXPECT_FALSE(connected.ok);
  // The body stays in the diagnostic log.
  EXPECT_EQ(connected.error(), "Cloudflare API Error: Cloudflare answered 502 Bad Gateway");
  // The error text is already compared above; this covers the rest of the answer.
  EXPECT_EQ(connected.json.find("user-api-token-echoed"), std::string::npos) << connected.json;
}

}  // namespace
}  // namespace quorvane::testing
