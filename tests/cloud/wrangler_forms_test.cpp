// Every form in which the program runs wrangler, run by the command that uses
// it with the real pinned wrangler against the fake Cloudflare API. Each row
// names the argument vectors its command must hand to npx (a recording shim
// keeps them) and checks the effect in the fake: a form that wrangler 4
// refuses, or silently runs on local storage, fails its row. The D1 forms and
// the bucket and namespace creations run in real_wrangler_test.cpp.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/login_process.hpp"
#include "cloud/real_wrangler_fixture.hpp"
#include "file_assets/r2_objects.hpp"
#include "storage/project_schema.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

// Stands for one argument that differs from run to run (a path, a time stamp, SQL).
constexpr std::string_view any_argument = "*";

// Shared by the seeded zones, the expected --zone-id arguments and the final checks of the two
// domain rows, so a zone id that is lost or swapped on the way shows as a mismatch.
constexpr std::string_view zone_id = "023e105f4ecef8ad9ca31a8372d0c353";
// The helper kv_keys reads this namespace and no other, so a row that wants to use it must seed
// its namespace under this id.
constexpr std::string_view namespace_id = "0f2ac74b498b48028cb68387c421e279";

// Declared ahead because FormRow's callback takes the fixture by reference, while the fixture's
// own base class already names FormRow.
class WranglerFormsTest;

// One test case. The callback drives the command and checks its effect in the fake; afterwards the
// test body compares the recorded npx calls with the expected ones, so a missing, additional or
// reordered call fails the row just as a wrong argument does.
struct FormRow {
  // Becomes part of the gtest test name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  std::string name;
  // Any value other than 1 makes the test body call start_cloud with it before the callback runs.
  int accounts = 1;
  std::vector<Argv> forms;  // the npx arguments, in the order they run
  // Runs inside the test body on the live fixture. A failing ASSERT in it leaves only the
  // callback, so the comparison of the argument vectors still takes place afterwards.
  std::function<void(WranglerFormsTest&)> run;
};

// Found by gtest through argument-dependent lookup; without it a failing row would be printed as
// the raw bytes of the struct instead of its name.
void PrintTo(const FormRow& row, std::ostream* out) {
  *out << row.name;
}

// The row callbacks are plain lambdas and not members of the fixture, so the inherited helpers
// they need are made public here, by using declarations or by thin wrappers around api().
class WranglerFormsTest : public RealWranglerTest, public ::testing::WithParamInterface<FormRow> {
 public:
  // Read from the fake's state at each call and not cached, so the id still fits after the test
  // body has called start_cloud.
  std::string first_account() { return api_account(0); }
  std::string second_account() { return api_account(1); }

  // Takes one JSON object whose keys name collections of the fake, such as "r2", "kv", "d1",
  // "workers" or "zones", each with an array of entries.
  void seed(const std::string& json_text) { api().seed(json_text); }
  json::Value state() { return api().state(); }
  using RealWranglerTest::entries;
  using RealWranglerTest::home;
  using RealWranglerTest::rest;
  using RealWranglerTest::select_account;
  using RealWranglerTest::write_config;

  // Gives one element for the seed's "r2" array, not a whole seed; the caller adds the brackets.
  // The doubled braces are fmt's escape for literal ones, and the values go in without JSON
  // escaping, so they must hold no quotes or backslashes.
  std::string seeded_bucket(const std::string& account, const std::string& name) {
    return fmt::format(R"({{"account":"{}","name":"{}","creation_date":"2025-01-01T00:00:00Z"}})",
                       account, name);
  }
  // Gives one element for the seed's "workers" array. It has no modules and is marked as not
  // deployed, which is enough for rows that list or delete a Worker but never fetch a page from
  // it.
  std::string seeded_worker(const std::string& account, const std::string& name) {
    return fmt::format(
        R"({{"account":"{}","id":"{}","deployed":false,"bindings":[],"modules":[]}})", account,
        name);
  }

  // The object's bytes, or the status when the bucket does not hold it.
  std::string object_in(const std::string& account, const std::string& bucket,
                        const std::string& key) {
    // The key enters the path as it stands, so the slashes in site/files/doc/a.pdf become further
    // path segments.
    auto response =
        rest("GET", fmt::format("/accounts/{}/r2/buckets/{}/objects/{}", account, bucket, key));
    // The angle brackets keep a failed read apart from stored text: a deleted object reads as
    // "<404>", which is what the delete rows compare with.
    return response.status == 200 ? response.body : fmt::format("<{}>", response.status);
  }

  // The media type R2 keeps for the object, as its listing gives it; "<none>"
  // when it keeps none, "<absent>" when the object is not listed.
  std::string stored_type(const std::string& account, const std::string& bucket,
                          const std::string& key) {
    auto response = rest(
        "GET", fmt::format("/accounts/{}/r2/buckets/{}/objects?prefix={}", account, bucket, key));
    auto parsed = json::parse(response.body);
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    // An answer that does not parse or has no result array is returned whole in angle brackets, so
    // the failed comparison shows what the fake said.
    if (result == nullptr || !result->is_array()) return "<" + response.body + ">";
    for (const auto& object : result->as_array()) {
      // The listing is queried by prefix, and a prefix also matches longer keys: a.pdf would bring
      // a.pdf.bak along. Only the exact key may decide the type.
      if (object.find("key")->as_string() != key) continue;
      const json::Value* metadata = object.find("http_metadata");
      const json::Value* type = metadata ? metadata->find("contentType") : nullptr;
      return type && type->is_string() ? type->as_string() : "<none>";
    }
    return "<absent>";
  }

  // Keeps the order in which the fake lists the keys, and callers compare that order too. An
  // answer that does not parse gives an empty list.
  std::vector<std::string> kv_keys(const std::string& account) {
    auto response = rest(
        "GET", fmt::format("/accounts/{}/storage/kv/namespaces/{}/keys", account, namespace_id));
    std::vector<std::string> names;
    auto parsed = json::parse(response.body);
    if (!parsed) return names;
    for (const auto& key : parsed->find("result")->as_array()) {
      names.push_back(key.find("name")->as_string());
    }
    return names;
  }

  // A site folder as the interface writes it for a deployment.
  fs::path write_site(const std::string& project, const std::string& account) {
    const fs::path site = home.root() / "site";
    fs::create_directories(site);
    // The assets directory is the site folder itself, so the Worker script and this configuration
    // lie among the files meant for the public. The database, namespace and bucket named here must
    // agree with the seed at the end of this method.
    write_file(site / "wrangler.toml", fmt::format(R"(name = "{}"
main = "index.js"
compatibility_date = "2026-01-01"

[assets]
directory = "."
binding = "ASSETS"

[[d1_databases]]
binding = "DB"
database_name = "quorvane_db"
database_id = "11111111-2222-3333-4444-555555555555"

[ai]
binding = "AI"

[[kv_namespaces]]
binding = "BACKUP_KV"
id = "{}"

[[r2_buckets]]
binding = "ASSETS_BUCKET"
bucket_name = "quorvane-assets"
)",
                                                   project, namespace_id));
    // Keeps the script and the configuration out of the uploaded assets, which the "." directory
    // above would otherwise include. The deploy row relies on it when it expects a 404 for
    // /index.js.
    write_file(site / ".assetsignore", "index.js\nwrangler.toml\n.wrangler\n");
    // Answers /api/secret with the secret's value, or "none" while it is unset, and leaves every
    // other path to the assets binding. A row can thus see over HTTP both that the page was
    // uploaded and that the secret reached the Worker.
    write_file(site / "index.js", R"(export default {
  async fetch(request, env) {
    if (new URL(request.url).pathname === "/api/secret") return new Response(env.API_SECRET_TOKEN ?? "none");
    return env.ASSETS.fetch(request);
  },
};
)");
    write_file(site / "index.html", "<h1>Deployed page</h1>\n");
    // Creates the resources that the bindings above refer to, all in the given account: the
    // database by its uuid, the namespace by its id and the bucket by its name. Changing one side
    // alone breaks the match between configuration and fake.
    seed(fmt::format(
        R"({{"d1":[{{"account":"{}","uuid":"11111111-2222-3333-4444-555555555555","name":"quorvane_db"}}],)"
        R"("kv":[{{"account":"{}","id":"{}","title":"quorvane_backup"}}],"r2":[{}]}})",
        account, account, namespace_id, seeded_bucket(account, "quorvane-assets")));
    return site;
  }

  // The fake serves each Worker under its project name as the first path segment. Status and body
  // come back in one string, such as "200 worker-token-42", so a single comparison covers both. A
  // failed request is recorded as a test failure and gives an empty string.
  std::string worker_page(const std::string& project, const std::string& path) {
    http::HttpClient client;
    auto response =
        client.send({.url = fmt::format("{}/{}{}", api().worker_origin(), project, path)});
    EXPECT_TRUE(response.has_value());
    return response ? fmt::format("{} {}", response->status, response->body) : std::string();
  }

  using RealWranglerTest::take_login_port;
  using RealWranglerTest::wait_for_login_to_end;

 private:
  // The index must lie within the fake's accounts, so second_account is only for rows that set
  // accounts to 2 or more.
  std::string api_account(std::size_t index) {
    return entries(state(), "accounts").at(index).find("id")->as_string();
  }
};

// The wildcard counts on the expected side only and stands for exactly one whole argument; it
// neither matches a part of one nor spans several.
bool argument_matches(std::string_view expected, std::string_view actual) {
  return expected == any_argument || expected == actual;
}

// The sizes are compared first because this form of std::equal reads as many elements from actual
// as expected has and would run past the end of a shorter vector. It also makes one surplus flag
// enough to fail a row.
bool form_matches(const Argv& expected, const Argv& actual) {
  return expected.size() == actual.size() &&
         std::equal(expected.begin(), expected.end(), actual.begin(), argument_matches);
}

// For reading only: arguments are joined by spaces without quotes, so the SQL of the removal row
// looks like many arguments here although it is one.
std::string shown(const std::vector<Argv>& forms) {
  std::string text;
  for (const auto& form : forms) text += "  npx " + fmt::format("{}", fmt::join(form, " ")) + "\n";
  return text;
}

// Commands that run wrangler several times take their time on a loaded machine.
Answer call_patiently(const std::string& command, const std::string& arguments) {
  // Each call gets its own HeadlessApplication, so nothing a command leaves in that object reaches
  // the next command of the row.
  return call_command(command, arguments, std::make_shared<HeadlessApplication>(),
                      std::chrono::seconds(300));
}

// Reports a failed command but does not stop the row, since EXPECT carries on. Callers that depend
// on the shape of the value assert it themselves before reading it, as the whoami row does with
// is_array.
Answer expect_ok(const std::string& command, const std::string& arguments) {
  Answer answer = call_patiently(command, arguments);
  EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
  return answer;
}

// The table is built on first use, when gtest collects the parameters and no fixture exists yet.
// Account ids and paths under the home are therefore available only inside the callbacks; the
// forms can hold nothing but constants and any_argument.
const std::vector<FormRow>& form_rows() {
  static const std::vector<FormRow> rows = {
      {"WhoamiListsEveryAccount",
       2,
       {{"wrangler", "whoami", "--json"}},
       [](WranglerFormsTest& t) {
         // With an empty token the command is expected to get the accounts from wrangler, hence
         // the single whoami call.
         auto answer = expect_ok("get_cloudflare_accounts", R"({"token":""})");
         ASSERT_TRUE(answer.value().is_array());
         std::vector<std::string> ids;
         for (const auto& account : answer.value().as_array()) {
           ids.push_back(account.find("id")->as_string());
         }
         // Compared as ordered lists, so the command must also keep the order of the accounts.
         EXPECT_EQ(ids, (std::vector<std::string>{t.first_account(), t.second_account()}));
       }},
      {"AuthTokenReachesTheRestApi",
       1,
       {{"wrangler", "auth", "token", "--json"}},
       [](WranglerFormsTest& t) {
         // Listing Workers is not a wrangler call in this row: the only one expected fetches a
         // token. The seeded Worker can reach the answer only through a further request made with
         // what that call returned.
         t.seed(R"({"workers":[)" + t.seeded_worker(t.first_account(), "listed-site") + "]}");
         auto answer = expect_ok("get_cloudflare_workers",
                                 R"({"token":"","accountId":")" + t.first_account() + R"("})");
         ASSERT_TRUE(answer.value().is_array());
         ASSERT_EQ(answer.value().as_array().size(), 1u);
         EXPECT_EQ(answer.value().as_array()[0].find("id")->as_string(), "listed-site");
       }},
      {"LoginWhoamiAndLogoutThroughTheBrowser",
       1,
       {{"wrangler", "login"}, {"wrangler", "whoami", "--json"}, {"wrangler", "logout"}},
       [](WranglerFormsTest& t) {
         // Signing in through the browser is only offered without a token in the environment.
         t.home.env().set("CLOUDFLARE_API_TOKEN", std::nullopt);
         // Moves wrangler's configuration into the test home, so the path of the credentials file
         // is known and a login of the person running the tests is left alone.
         t.home.env().set("XDG_CONFIG_HOME", (t.home.root() / "config").string());
         const fs::path credentials =
             t.home.root() / "config" / ".wrangler" / "config" / "default.toml";
         // wrangler login receives the browser's answer on a fixed local port, so this has to come
         // before the login starts.
         t.take_login_port();
         EXPECT_EQ(expect_ok("run_wrangler_login", "{}").value(), json::Value("login_triggered"));
         // The login has only been triggered when the command answers. Looking for the credentials
         // without this wait would race with the running process.
         t.wait_for_login_to_end();
         ASSERT_TRUE(fs::exists(credentials));
         auto whoami = expect_ok("check_wrangler_login", "{}");
         // whoami names the kind of credential in use; this text shows that it was the browser
         // login and not an API token.
         EXPECT_NE(whoami.value().as_string().find("OAuth Token"), std::string::npos)
             << whoami.json;
         expect_ok("run_wrangler_logout", "{}");
         EXPECT_FALSE(fs::exists(credentials));
         std::vector<std::string> grants;
         for (const auto& step : t.entries(t.state(), "oauth")) {
           grants.push_back(step.find("grant")->as_string());
         }
         // One code exchange followed by one revocation: logging out must end the grant at the
         // server, which the vanished credentials file alone would not prove.
         EXPECT_EQ(grants, (std::vector<std::string>{"authorization_code", "revoke"}));
       }},
      {"KvNamespaceListFindsTheBackupNamespace",
       1,
       {{"wrangler", "kv", "namespace", "list"}},
       [](WranglerFormsTest& t) {
         t.seed(fmt::format(R"({{"kv":[{{"account":"{}","id":"{}","title":"quorvane_backup"}}]}})",
                            t.first_account(), namespace_id));
         auto answer = expect_ok("get_or_create_kv_namespace_command",
                                 R"({"accountId":")" + t.first_account() + R"("})");
         EXPECT_EQ(answer.value(), json::Value(std::string(namespace_id)));
         // Still the one seeded namespace: the command has to find it by its title and create no
         // second one. The expected calls say the same, as they hold a list and no create.
         EXPECT_EQ(t.entries(t.state(), "kv").size(), 1u);
       }},
      {"R2BucketListAndCreateMakeTheBackupsBucket",
       1,
       {{"wrangler", "r2", "bucket", "list"},
        {"wrangler", "r2", "bucket", "create", "quorvane-backups"},
        {"wrangler", "r2", "bucket", "list"}},
       [](WranglerFormsTest& t) {
         const std::string account = t.first_account();
         t.select_account(account);
         EXPECT_EQ(expect_ok("create_private_r2_backup_bucket_command",
                             R"({"accountId":")" + account + R"("})")
                       .value(),
                   json::Value("quorvane-backups"));
         // Nothing was seeded, so a bucket in the fake can only come from the create call. The
         // row's expected calls cover both of its commands, the creation and the status check.
         auto buckets = t.entries(t.state(), "r2");
         ASSERT_EQ(buckets.size(), 1u);
         EXPECT_EQ(buckets[0].find("name")->as_string(), "quorvane-backups");
         EXPECT_EQ(
             expect_ok("check_r2_status_api", R"({"accountId":")" + account + R"("})").value(),
             json::Value(true));
       }},
      {"R2BucketDomainListAndAddConnectTheDomain",
       1,
       {{"wrangler", "r2", "bucket", "domain", "list", "quorvane-assets"},
        {"--yes", "wrangler", "r2", "bucket", "domain", "add", "quorvane-assets", "--domain",
         "assets.example.com", "--zone-id", std::string(zone_id)},
        {"wrangler", "r2", "bucket", "domain", "list", "quorvane-assets"}},
       [](WranglerFormsTest& t) {
         const std::string account = t.first_account();
         // No domain is seeded, so the first list finds none and the add has to follow. In the add
         // form --yes stands before the word wrangler, which makes it an option of npx and not of
         // wrangler.
         t.seed(fmt::format(
             R"({{"zones":[{{"id":"{}","name":"example.com","status":"active"}}],"r2":[{}]}})",
             zone_id, t.seeded_bucket(account, "quorvane-assets")));
         expect_ok("setup_r2_custom_domain_api",
                   fmt::format(R"({{"accountId":"{}","customDomain":"assets.example.com",)"
                               R"("zoneId":"{}","bucketName":"quorvane-assets"}})",
                               account, zone_id));
         // The argument vector shows only what wrangler was told; the fake's record shows that the
         // domain, its bucket and its zone also arrived at the API.
         auto domains = t.entries(t.state(), "domains");
         ASSERT_EQ(domains.size(), 1u);
         EXPECT_EQ(domains[0].find("domain")->as_string(), "assets.example.com");
         EXPECT_EQ(domains[0].find("bucket")->as_string(), "quorvane-assets");
         EXPECT_EQ(domains[0].find("zoneId")->as_string(), zone_id);
       }},
      {"R2BucketDomainAddOfTheOneStepConnection",
       1,
       {{"--yes", "wrangler", "r2", "bucket", "domain", "add", "quorvane-assets", "--domain",
         "assets.example.com", "--zone-id", std::string(zone_id)}},
       [](WranglerFormsTest& t) {
         // The zone is looked up with the user's token, then attached in the
         // same form as the stepwise set-up; the token goes to the keyring.
         const std::string account = t.first_account();
         t.select_account(account);
         t.seed(fmt::format(
             R"({{"zones":[{{"id":"{}","name":"example.com","status":"active"}}],"r2":[{}]}})",
             zone_id, t.seeded_bucket(account, "quorvane-assets")));
         // Only the parent domain is passed, and no bucket. The command itself has to derive
         // assets.example.com from example.com and supply the bucket name that the expected call
         // contains.
         auto answer = expect_ok("connect_r2_custom_domain_command",
                                 fmt::format(R"({{"accountId":"{}","parentDomain":"example.com",)"
                                             R"("apiToken":"{}"}})",
                                             account, fake_cloud_token));
         EXPECT_EQ(answer.value(), json::Value("assets.example.com")) << answer.json;
         auto domains = t.entries(t.state(), "domains");
         ASSERT_EQ(domains.size(), 1u);
         EXPECT_EQ(domains[0].find("domain")->as_string(), "assets.example.com");
         EXPECT_EQ(domains[0].find("zoneId")->as_string(), zone_id);
       }},
      {"R2ObjectPutOfTheDeliveryCheckReachesTheBucket",
       1,
       {{"wrangler", "r2", "object", "put", std::string(any_argument), std::string(any_argument),
         "--remote"}},
       [](WranglerFormsTest& t) {
         const std::string account = t.first_account();
         t.seed(R"({"r2":[)" + t.seeded_bucket(account, "quorvane-assets") + "]}");
         // The domain leads nowhere: the upload is what this row is about.
         t.home.env().set("QUORVANE_CONNECT_TO", "assets.example.com:443:127.0.0.1:1");
         // Not expect_ok, because the command must fail, and at its fetch: the error text names
         // the connection, while the object found below proves that the upload before it went
         // through.
         auto answer = call_patiently(
             "test_r2_upload_and_fetch_api",
             R"({"accountId":")" + account +
                 R"(","customDomain":"assets.example.com","bucketName":"quorvane-assets"})");
         ASSERT_FALSE(answer.ok);
         EXPECT_NE(answer.error().find("Network connection failed"), std::string::npos)
             << answer.error();
         // The command makes up the key with a changing suffix, so the object is found by listing
         // the bucket. For the same reason the expected call has a wildcard in place of the key.
         auto listing =
             t.rest("GET", "/accounts/" + account + "/r2/buckets/quorvane-assets/objects");
         auto objects = json::parse(listing.body).value().find("result")->as_array();
         ASSERT_EQ(objects.size(), 1u);
         const std::string key = objects[0].find("key")->as_string();
         EXPECT_TRUE(key.starts_with("r2_connection_test_")) << key;
         EXPECT_TRUE(t.object_in(account, "quorvane-assets", key).starts_with("R2_TEST_PAYLOAD_"));
       }},
      {"R2ObjectDeleteOfTheCacheCheckEmptiesTheBucket",
       1,
       {{"wrangler", "r2", "object", "delete", "quorvane-assets/r2_connection_test_1.txt",
         "--remote"}},
       [](WranglerFormsTest& t) {
         const std::string account = t.first_account();
         // The object is seeded directly instead of being uploaded, so the row depends on the
         // delete form alone.
         t.seed(R"({"r2":[)" + t.seeded_bucket(account, "quorvane-assets") +
                R"(],"objects":[{"account":")" + account +
                R"(","bucket":"quorvane-assets","key":"r2_connection_test_1.txt","body":"x"}]})");
         t.home.env().set("QUORVANE_CONNECT_TO", "assets.example.com:443:127.0.0.1:1");
         auto answer = call_patiently(
             "verify_r2_cache_status_api",
             R"({"accountId":")" + account +
                 R"(","customDomain":"assets.example.com","bucketName":"quorvane-assets",)"
                 R"("objectKey":"r2_connection_test_1.txt"})");
         ASSERT_FALSE(answer.ok);
         EXPECT_NE(answer.error().find("ERR_R2_CACHE_RULE_VERIFICATION_FAILED"), std::string::npos);
         // The command reports a failed verification, yet the object must be gone: the deletion
         // has to take place even when the check does not succeed.
         EXPECT_EQ(t.object_in(account, "quorvane-assets", "r2_connection_test_1.txt"), "<404>");
       }},
      {"R2ObjectPutAndDeleteOfTheFileAssets",
       1,
       {{"wrangler", "r2", "object", "put", "quorvane-assets/site/files/doc/a.pdf",
         std::string(any_argument), "--content-type=application/pdf", "--remote"},
        {"wrangler", "r2", "object", "delete", "quorvane-assets/site/files/doc/a.pdf", "--remote"}},
       [](WranglerFormsTest& t) {
         const std::string account = t.first_account();
         t.seed(R"({"r2":[)" + t.seeded_bucket(account, "quorvane-assets") + "]}");
         const fs::path source = t.home.root() / "a.pdf";
         write_file(source, "%PDF-1.4 file asset");
         // The expected calls spell bucket and key as one argument joined by a slash:
         // quorvane-assets/site/files/doc/a.pdf.
         const std::string key = "site/files/doc/a.pdf";
         const file_assets::WranglerPlace place{};
         // Calls the file asset functions directly instead of a command. No media type is passed,
         // so the expected --content-type=application/pdf has to come from r2_put_arguments
         // itself, and the account travels beside the arguments, not among them.
         auto put = file_assets::run_r2_wrangler(
             file_assets::r2_put_arguments("quorvane-assets", key, source.string(),
                                           file_assets::R2Location::remote),
             account, place);
         // Two failures are told apart: without any result put.error() explains why, and after an
         // unsuccessful wrangler run its standard error is shown.
         ASSERT_TRUE(put && put->succeeded()) << (put ? put->standard_error : put.error());
         EXPECT_EQ(t.object_in(account, "quorvane-assets", key), "%PDF-1.4 file asset");
         // The media domain answers with the stored type: a PDF opens in the browser.
         EXPECT_EQ(t.stored_type(account, "quorvane-assets", key), "application/pdf");
         // Comes last because both reads above need the stored object.
         auto removal = file_assets::run_r2_wrangler(
             file_assets::r2_delete_arguments("quorvane-assets", key,
                                              file_assets::R2Location::remote),
             account, place);
         ASSERT_TRUE(removal && removal->succeeded())
             << (removal ? removal->standard_error : removal.error());
         EXPECT_EQ(t.object_in(account, "quorvane-assets", key), "<404>");
       }},
      {"ProjectRemovalCleansD1DeletesTheWorkerAndItsBackupKeys",
       1,
       {{"wrangler", "d1", "execute", "quorvane_db", "--remote", "--command",
         "DELETE FROM comments WHERE project_id = 7; "
         "DELETE FROM custom_comments WHERE project_id = 7;"},
        {"wrangler", "delete", "--name", "old-site", "--force"},
        {"wrangler", "kv", "key", "list", "--namespace-id=" + std::string(namespace_id),
         "--prefix=backup:7:", "--remote"},
        {"wrangler", "kv", "bulk", "delete", std::string(any_argument),
         "--namespace-id=" + std::string(namespace_id), "--remote", "--force"}},
       [](WranglerFormsTest& t) {
         const std::string account = t.first_account();
         // Used only for the REST queries that fill and read the database; the expected wrangler
         // call names it as quorvane_db.
         const std::string database = "22222222-2222-3333-4444-555555555555";
         t.seed(fmt::format(
             R"({{"d1":[{{"account":"{0}","uuid":"{1}","name":"quorvane_db"}}],)"
             R"("kv":[{{"account":"{0}","id":"{2}","title":"quorvane_backup"}}],"workers":[{3}]}})",
             account, database, namespace_id, t.seeded_worker(account, "old-site")));
         // Both tables must exist because the expected SQL deletes from both. Project 8 has a row
         // of its own, so a deletion without the right condition would show.
         t.rest("POST", fmt::format("/accounts/{}/d1/database/{}/query", account, database),
                R"({"sql":"CREATE TABLE comments (project_id INTEGER, body TEXT); )"
                R"(CREATE TABLE custom_comments (project_id INTEGER, body TEXT); )"
                R"(INSERT INTO comments VALUES (7, 'gone'), (8, 'kept');"})");
         // The key backup:70:1 is the telling one: it begins with backup:7 but not with backup:7:,
         // so it survives only if the prefix ends with the colon.
         for (const std::string key : {"backup:7:1", "backup:7:2", "backup:70:1", "backup:8:1"}) {
           t.rest("PUT",
                  fmt::format("/accounts/{}/storage/kv/namespaces/{}/values/{}", account,
                              namespace_id, key),
                  "copy");
         }
         // Gives the command the namespace id for this account, so the expected calls contain no
         // kv namespace list.
         t.write_config(
             fmt::format(R"({{"kv_namespace_ids":{{"{}":"{}"}}}})", account, namespace_id));
         fs::create_directories(t.home.roaming() / "blog_old-site");
         ASSERT_TRUE(storage::initialize_project_database("old-site"));
         // Ties the project name to the number 7, which the expected SQL and the key prefix use;
         // the Worker is deleted by the name old-site.
         write_file(t.home.roaming() / "blog_old-site" / "index.json", R"({"project_id": 7})");

         // The options ask for the Worker and the KV backups but not for the R2 assets, so an r2
         // call among the recorded ones would fail the row.
         auto answer =
             expect_ok("delete_blog_project",
                       R"({"accountId":")" + account +
                           R"(","name":"old-site","options":{"delete_cloud_worker":true,)"
                           R"("delete_cloud_kv_backup":true,"delete_cloud_r2_assets":false,)"
                           R"("delete_local_backup_db":false,"delete_local_blog_data":false}})");
         EXPECT_TRUE(answer.value().find("overall_success")->as_bool()) << answer.json;
         EXPECT_EQ(t.kv_keys(account), (std::vector<std::string>{"backup:70:1", "backup:8:1"}));
         EXPECT_TRUE(t.entries(t.state(), "workers").empty());
         auto rows =
             t.rest("POST", fmt::format("/accounts/{}/d1/database/{}/query", account, database),
                    R"({"sql":"SELECT project_id FROM comments"})");
         // Matches the complete results array, so a row left over from project 7 fails it as
         // surely as a lost row of project 8.
         EXPECT_NE(rows.body.find(R"("results":[{"project_id":8}])"), std::string::npos)
             << rows.body;
       }},
      {"DeployThenSecretPutServeTheSiteWithItsToken",
       2,
       {{"wrangler", "deploy"},
        {"wrangler", "secret", "put", "API_SECRET_TOKEN", "--name", "fresh-site"}},
       [](WranglerFormsTest& t) {
         // With two accounts wrangler refuses to guess: both runs must name the second.
         const std::string account = t.second_account();
         t.select_account(account);
         const fs::path site = t.write_site("fresh-site", account);
         // The deployment goes first so that the secret is put on a Worker that already exists.
         expect_ok("deploy_wrangler_api", fmt::format(R"({{"currentDir":"{}","accountId":"{}"}})",
                                                      site.string(), account));
         // Unlike the deployment, this command is given no account. It has to use the one selected
         // above, which the check of the secret's account confirms.
         expect_ok("set_wrangler_secret_api",
                   fmt::format(R"({{"currentDir":"{}","projectName":"fresh-site",)"
                               R"("secretValue":"worker-token-42"}})",
                               site.string()));
         // The secret's value is not part of the expected argument vector, so its arrival is
         // checked in the fake and then through the running Worker.
         auto secrets = t.entries(t.state(), "secrets");
         ASSERT_EQ(secrets.size(), 1u);
         EXPECT_EQ(secrets[0].find("account")->as_string(), account);
         EXPECT_EQ(secrets[0].find("script")->as_string(), "fresh-site");
         EXPECT_EQ(secrets[0].find("text")->as_string(), "worker-token-42");
         EXPECT_EQ(t.worker_page("fresh-site", "/"), "200 <h1>Deployed page</h1>\n");
         EXPECT_EQ(t.worker_page("fresh-site", "/api/secret"), "200 worker-token-42");
         // Only the status matters here, so the body after the first three characters is cut off.
         EXPECT_EQ(t.worker_page("fresh-site", "/index.js").substr(0, 3), "404");
       }},
  };
  return rows;
}

TEST_P(WranglerFormsTest, RunsAgainstTheFakeCloud) {
  const FormRow& row = GetParam();
  // Must precede the callback, which reads account ids from the fake and seeds it.
  if (row.accounts != 1) start_cloud(row.accounts);
  row.run(*this);
  // Read once the callback has returned, so the calls of all its commands are included, in the
  // order they ran.
  const auto calls = npx_calls();
  // As in form_matches, the sizes go first so that std::equal cannot read past the recorded calls.
  const bool same = calls.size() == row.forms.size() &&
                    std::equal(row.forms.begin(), row.forms.end(), calls.begin(), form_matches);
  EXPECT_TRUE(same) << "expected:\n" << shown(row.forms) << "ran:\n" << shown(calls);
}

// Names each test after its row, so a single form can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(EveryForm, WranglerFormsTest, ::testing::ValuesIn(form_rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::testing
