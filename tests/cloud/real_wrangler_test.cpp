// The real pinned wrangler against the fake Cloudflare API: the listings and
// creations our commands read must parse as the installed tool prints them.
// Each wrangler run costs about 2.5 s, so only the key paths run here.

#include <fstream>

#include "cloud/real_wrangler_fixture.hpp"
#include "cloud/remote_schemas.hpp"

namespace quorvane::testing {
namespace {

// Every file of the profile that holds `text`.
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& root,
                                                 std::string_view text) {
  std::vector<std::filesystem::path> holding;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (read_file(entry.path()).find(text) != std::string::npos) holding.push_back(entry.path());
  }
  return holding;
}

// The sign-in's runs print the token; the folder the program was started from
// carries files that would change what wrangler does if it ran there.
TEST_F(RealWranglerTest, SigningInLeavesTheTokenInNoFileAndIgnoresTheStartFolder) {
  std::ofstream(home.root() / ".env") << "WRANGLER_LOG=debug\n";
  std::ofstream(home.root() / ".env.local") << "WRANGLER_LOG=debug\n";

  auto login = call("check_wrangler_login", "{}");
  ASSERT_TRUE(login.ok) << login.error();
  EXPECT_TRUE(json::parse(login.value().as_string()).has_value()) << login.value().as_string();
  auto token = call("get_workers_subdomain_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(token.ok) << token.error();
  auto report = call("debug_wrangler_auth_status_api", "{}");
  ASSERT_TRUE(report.ok) << report.error();
  EXPECT_EQ(report.value().as_string().find(fake_cloud_token), std::string::npos);

  EXPECT_EQ(files_holding(home.root(), fake_cloud_token), std::vector<std::filesystem::path>{});
  EXPECT_FALSE(std::filesystem::exists(home.root() / "home" / ".npm"));
  EXPECT_FALSE(std::filesystem::exists(home.root() / ".wrangler"));
  const auto logs = home.local() / "tool-logs";
  EXPECT_EQ(std::filesystem::status(logs).permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(files_holding(logs, "whoami").empty()) << "the login check keeps its log";
}

TEST_F(RealWranglerTest, CommentsDatabaseIsCreatedWithItsSchemaAndRemembered) {
  auto id = call("get_or_create_d1_db_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(id.ok) << id.error();
  auto state = api().state();
  auto databases = entries(state, "d1");
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(databases[0].find("name")->as_string(), "quorvane_db");
  EXPECT_EQ(id.value(), *databases[0].find("uuid"));
  auto queries = entries(state, "queries");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].find("sql")->as_string(),
            cloud::remote_schema_text(cloud::RemoteDatabase::comments));
  EXPECT_EQ(queries[0].find("uuid")->as_string(), id.value().as_string());
  for (const auto& request : entries(state, "requests")) {
    EXPECT_TRUE(request.find("path")->as_string().starts_with("/client/v4/accounts/acc1/"));
    EXPECT_EQ(request.find("authorization")->as_string(), "Bearer test-token-0123456789");
  }
  EXPECT_NE(system_config().find(id.value().as_string()), std::string::npos);
}

TEST_F(RealWranglerTest, AssetsDatabaseIsFoundInAPagedListing) {
  // More databases than one page of wrangler's listing holds.
  std::string seeded = R"({"d1":[)";
  for (int i = 0; i < 12; ++i) {
    seeded += R"({"account":"acc1","uuid":"00000000-0000-0000-0000-0000000000)" +
              std::string(i < 10 ? "0" : "") + std::to_string(i) + R"(","name":"other)" +
              std::to_string(i) + R"("},)";
  }
  seeded +=
      R"({"account":"acc1","uuid":"aaaaaaaa-0000-0000-0000-000000000001","name":"quorvane_assets_db"}]})";
  api().seed(seeded);
  auto id = call("get_or_create_d1_assets_db_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(id.ok) << id.error();
  EXPECT_EQ(id.value(), json::Value("aaaaaaaa-0000-0000-0000-000000000001"));
  auto state = api().state();
  EXPECT_EQ(entries(state, "d1").size(), 13u);  // nothing created
  ASSERT_EQ(entries(state, "queries").size(), 1u);
  EXPECT_EQ(entries(state, "queries")[0].find("sql")->as_string(),
            cloud::remote_schema_text(cloud::RemoteDatabase::assets));
}

TEST_F(RealWranglerTest, BackupNamespaceIsCreatedFromItsCreationOutput) {
  auto id = call("get_or_create_kv_namespace_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(id.ok) << id.error();
  auto namespaces = entries(api().state(), "kv");
  ASSERT_EQ(namespaces.size(), 1u);
  EXPECT_EQ(namespaces[0].find("title")->as_string(), "quorvane_backup");
  EXPECT_EQ(id.value(), *namespaces[0].find("id"));
}

TEST_F(RealWranglerTest, CommonBucketIsCreatedAndConfirmedByTheListing) {
  auto bucket = call("create_common_r2_bucket_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(bucket.ok) << bucket.error();
  auto buckets = entries(api().state(), "r2");
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].find("name")->as_string(), "quorvane-assets");
  EXPECT_NE(system_config().find(R"("r2_bucket_names":{"acc1":"quorvane-assets"})"),
            std::string::npos)
      << system_config();
}

}  // namespace
}  // namespace quorvane::testing
