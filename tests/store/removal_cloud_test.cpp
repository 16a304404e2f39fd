// A whole deletion of a site the program made and published, with the real
// pinned wrangler against the fake Cloudflare API and the site's generated
// Worker deployed to the fake's edge: the site's comments, cloud backups and
// media objects and its Worker are gone, another site's are not, and the
// report says so step by step.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cloud/real_wrangler_fixture.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view site = "shore";
constexpr std::int64_t site_id = 1735689600;  // as a new site's data numbers it
// The second site's id. Its rows, backups and objects are seeded beside the first site's and must
// survive the deletion.
constexpr std::int64_t other_id = 1700000000;
constexpr std::string_view bucket = "quorvane-assets";
constexpr std::string_view namespace_id = "0f2ac74b498b48028cb68387c421e279";
constexpr std::string_view comments_db = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view assets_db = "22222222-2222-3333-4444-555555555555";
// Put both in the local secret store and in the deployed Worker, so the two sides hold the same
// value.
constexpr std::string_view worker_token = "worker-token-17";

// Commands that run wrangler several times take their time on a loaded machine.
Answer call_patiently(const std::string& command, const std::string& arguments) {
  // Each call gets its own application object and up to 300 seconds.
  return call_command(command, arguments, std::make_shared<HeadlessApplication>(),
                      std::chrono::seconds(300));
}

// Prepares an account on the fake API and offers the stages of a site's life as separate steps. A
// test calls create_site, publish_worker and seed_cloud_data in that order, runs the deletion, and
// then reads what is left through the listing helpers. Those ask the fake directly, not the
// program, so a wrong report cannot hide a leftover.
class RemovalCloudTest : public RealWranglerTest {
 protected:
  // The id of the first account the fake knows, set in SetUp. The config, the REST paths and the
  // site folder are all built from it.
  std::string account;

  // The base set-up comes first because the account is read from the fake's state and the config
  // goes into the test home.
  void SetUp() override {
    RealWranglerTest::SetUp();
    account = entries(api().state(), "accounts").at(0).find("id")->as_string();
    // Ties the account to the namespace and bucket that are seeded below; the ids must agree, or
    // the deletion would look in the wrong place. Doubled braces are fmt's way of writing one.
    write_config(fmt::format(R"({{"selected_account_id":"{0}","kv_namespace_ids":{{"{0}":"{1}"}},)"
                             R"("r2_bucket_names":{{"{0}":"{2}"}}}})",
                             account, namespace_id, bucket));
    write_file(home.roaming() / account / "config.json", R"({"subdomain":"fake-subdomain"})");
    // The {project} part stays in the value as it is, since the text is joined with + and does not
    // pass through fmt.
    home.env().set("QUORVANE_WORKER_ORIGIN", api().worker_origin() + "/{project}");
    // Creates the two databases, the namespace and the bucket on the fake, empty for now, under
    // the ids used throughout the test.
    api().seed(fmt::format(
        R"({{"d1":[{{"account":"{0}","uuid":"{1}","name":"quorvane_db"}},)"
        R"({{"account":"{0}","uuid":"{2}","name":"quorvane_assets_db"}}],)"
        R"("kv":[{{"account":"{0}","id":"{3}","title":"quorvane_backup"}}],)"
        R"("r2":[{{"account":"{0}","name":"{4}","creation_date":"2025-01-01T00:00:00Z"}}]}})",
        account, comments_db, assets_db, namespace_id, bucket));
    ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry(site), worker_token));
  }
  // Takes the token out of the secret store before the base class tears down its environment.
  void TearDown() override {
    (void)secrets::delete_secure_key(secrets::project_token_entry(site));
    RealWranglerTest::TearDown();
  }

  // The site as the interface creates it: no index.json, its id in its row.
  void create_site() {
    // The id goes into the project's row through project_id. It is the same number that marks the
    // site's comments and backups in the cloud.
    auto created = call_patiently(
        "create_new_project_api",
        fmt::format(R"({{"projectName":"{}","lang":"en","blogData":{{"project_id":{},)"
                    R"("site_title":"Shore","custom_site_data":{{}},"articles":[]}}}})",
                    site, site_id));
    ASSERT_TRUE(created.ok) << created.error();
    // With no index.json in the folder, the deletion cannot take the site's id from there.
    ASSERT_FALSE(fs::exists(site_folder() / "index.json"));
  }

  // The generated Worker deployed with its secret, as a publish leaves it.
  void publish_worker() {
    // The Worker is generated into a folder of its own, apart from the site's folder, and both
    // wrangler commands below run in it.
    const fs::path folder = home.root() / "deploy";
    const std::string command = fmt::format(
        "node '{0}/tests/fakes/worker_site.mjs' '{0}/ui' '{1}' {2} {3} {4} {5}",
        QUORVANE_SOURCE_DIR, folder.string(), site, comments_db, namespace_id, assets_db);
    // A non-zero exit of the node script ends the step here, with the command line as the message.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string arguments =
        fmt::format(R"({{"currentDir":"{}","accountId":"{}"}})", folder.string(), account);
    auto deployed = call_patiently("deploy_wrangler_api", arguments);
    ASSERT_TRUE(deployed.ok) << deployed.error();
    // Set after the deployment, when the Worker it belongs to exists.
    auto secret =
        call_patiently("set_wrangler_secret_api",
                       fmt::format(R"({{"currentDir":"{}","projectName":"{}","secretValue":"{}"}})",
                                   folder.string(), site, worker_token));
    ASSERT_TRUE(secret.ok) << secret.error();
  }

  // Comments, backups and media of the site and of another one.
  void seed_cloud_data() {
    // The two databases with their schemas, as the program prepares them before a publish.
    for (const char* command :
         {"get_or_create_d1_db_command", "get_or_create_d1_assets_db_command"}) {
      // The inserts below need the tables, so the schemas are prepared first by the program's own
      // commands.
      auto prepared = call_patiently(command, fmt::format(R"({{"accountId":"{}"}})", account));
      ASSERT_TRUE(prepared.ok) << command << ": " << prepared.error();
    }
    // Argument 0 is the site and 1 the other site: one comment for each, and one form comment for
    // the site alone. Only the other site's comment "b" should be left at the end.
    const std::string sql = fmt::format(
        "INSERT INTO comments (project_id, article_id, article_type, author_name, content, "
        "created_at) VALUES ({0}, 1, 1, 'Ann', 'a', 1), ({1}, 1, 1, 'Bo', 'b', 1); INSERT INTO "
        "custom_comments (project_id, form_id, author_name, email, content, created_at) VALUES "
        "({0}, 1, 'Cy', 'cy@example.invalid', 'c', 1)",
        site_id, other_id);
    // The SQL can be put into the JSON string as it stands because it quotes with single quotes
    // and holds no double quote or backslash.
    auto made = rest("POST", fmt::format("/accounts/{}/d1/database/{}/query", account, comments_db),
                     R"({"sql":")" + sql + R"("})");
    ASSERT_EQ(made.status, 200) << made.body;
    // The project id sits in the middle of the key. Two keys carry the site's id and one the
    // other's, and the first and third share a timestamp, so only the id tells them apart.
    for (const std::string& key : {fmt::format("backup:{}:20250101_000000", site_id),
                                   fmt::format("backup:{}:20250102_000000", site_id),
                                   fmt::format("backup:{}:20250101_000000", other_id)}) {
      auto put = rest("PUT",
                      fmt::format("/accounts/{}/storage/kv/namespaces/{}/values/{}", account,
                                  namespace_id, key),
                      "copy");
      ASSERT_EQ(put.status, 200) << put.body;
    }
    std::string objects;
    // Three objects lie under shore/, one of them outside media/, so the clean-up has to cover the
    // site's whole prefix. The fourth belongs to another site.
    for (const std::string key : {"shore/media/a_large.webp", "shore/media/a_small.webp",
                                  "shore/files/notes.pdf", "other/media/b_large.webp"}) {
      if (!objects.empty()) objects += ",";
      objects += fmt::format(R"({{"account":"{}","bucket":"{}","key":"{}","body":"x"}})", account,
                             bucket, key);
    }
    api().seed(R"({"objects":[)" + objects + "]}");
  }

  // The site lies below the account's folder because the config selects that account.
  fs::path site_folder() const { return home.roaming() / account / ("blog_" + std::string(site)); }

  // Rows of both comment tables as "project id:content". UNION ALL keeps equal rows apart, so a
  // leftover duplicate would show.
  std::vector<std::string> comment_rows() {
    auto rows = rest(
        "POST", fmt::format("/accounts/{}/d1/database/{}/query", account, comments_db),
        R"({"sql":"SELECT project_id, content FROM comments UNION ALL SELECT project_id, content FROM custom_comments"})");
    std::vector<std::string> found;
    const auto parsed = json::parse(rows.body);
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    const json::Value* first = result && result->is_array() && !result->as_array().empty()
                                   ? &result->as_array()[0]
                                   : nullptr;
    const json::Value* results = first ? first->find("results") : nullptr;
    // An answer of another shape is returned as a single entry holding the raw body. The
    // comparison then fails and shows it, instead of taking it for an empty table.
    if (results == nullptr || !results->is_array()) return {"<" + rows.body + ">"};
    for (const auto& row : results->as_array()) {
      // An id that is missing as a whole number shows as -1, which matches no seeded site.
      found.push_back(fmt::format("{}:{}",
                                  row.find("project_id")->as_number().as_i64().value_or(-1),
                                  row.find("content")->as_string()));
    }
    return found;
  }

  // The member `member` of each entry of a REST listing's result.
  std::vector<std::string> listed(const std::string& path, const std::string& member) {
    const auto response = rest("GET", path);
    const auto parsed = json::parse(response.body);
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    // As with the comments, an unexpected answer becomes a visible entry, so it cannot pass for an
    // empty listing.
    if (result == nullptr || !result->is_array()) return {"<" + response.body + ">"};
    std::vector<std::string> values;
    for (const auto& entry : result->as_array()) values.push_back(entry.find(member)->as_string());
    return values;
  }
  std::vector<std::string> backup_keys() {
    return listed(fmt::format("/accounts/{}/storage/kv/namespaces/{}/keys", account, namespace_id),
                  "name");
  }
  std::vector<std::string> object_keys() {
    // Asks for up to 1000 objects, far more than are seeded, so one page holds them all.
    return listed(fmt::format("/accounts/{}/r2/buckets/{}/objects?per_page=1000", account, bucket),
                  "key");
  }

  // Looks through the fake's own state for a Worker whose id is the site's name.
  bool worker_listed() {
    for (const auto& worker : entries(api().state(), "workers")) {
      const json::Value* id = worker.find("id");
      if (id != nullptr && id->is_string() && id->as_string() == site) return true;
    }
    return false;
  }
};

TEST_F(RemovalCloudTest, AFullDeletionLeavesNothingOfTheSiteInTheCloud) {
  create_site();
  publish_worker();
  seed_cloud_data();
  // Without this, the check at the end that the Worker is gone would also pass if it had never
  // been deployed.
  ASSERT_TRUE(worker_listed());

  // All five options are on, yet six steps come back: the clean-up of the comment records has no
  // option of its own in this request.
  auto answer = call_patiently(
      "delete_blog_project",
      fmt::format(R"({{"accountId":"{}","name":"{}","options":{{"delete_cloud_worker":true,)"
                  R"("delete_cloud_kv_backup":true,"delete_cloud_r2_assets":true,)"
                  R"("delete_local_backup_db":true,"delete_local_blog_data":true}}}})",
                  account, site));
  ASSERT_TRUE(answer.ok) << answer.error();
  std::vector<std::string> steps;
  for (const auto& step : answer.value().find("steps")->as_array()) {
    // Each step becomes one line of name, success and detail, so a single comparison covers all
    // three and a failure prints the whole report.
    steps.push_back(fmt::format("{} {} {}", step.find("step_name")->as_string(),
                                step.find("success")->as_bool(), step.find("detail")->as_string()));
  }
  // The order is part of the check: the media objects go first, despite the number in that step's
  // name, and the local data last. The counts follow from the seeding, 3 objects and 2 backups,
  // while 0 means that no local backup was there to delete.
  EXPECT_EQ(
      steps,
      (std::vector<std::string>{
          "STEP3_5_R2_ASSETS_CLEANUP true STEP3_5_R2_ASSETS_CLEANUP_SUCCESS: quorvane-assets: 3",
          "STEP1_D1_CLEAN_RECORDS true STEP1_D1_CLEAN_SUCCESS",
          "STEP2_WORKER_DELETE true STEP2_WORKER_DELETE_SUCCESS",
          "STEP3_KV_KEYS_DELETE true STEP3_KV_KEYS_DELETE_SUCCESS: 2",
          "STEP4_LOCAL_BACKUP_DB_DELETE true STEP4_LOCAL_BACKUP_DB_DELETE_SUCCESS: 0",
          "STEP5_LOCAL_BLOG_DATA_DELETE true STEP5_LOCAL_BLOG_DATA_DELETE_SUCCESS"}));
  EXPECT_TRUE(answer.value().find("overall_success")->as_bool());

  // From here on the cloud itself is asked, not the report. In each listing exactly the other
  // site's entry remains, which shows that the deletion was complete and went no further than this
  // site.
  EXPECT_EQ(comment_rows(), (std::vector<std::string>{fmt::format("{}:b", other_id)}));
  EXPECT_EQ(backup_keys(),
            (std::vector<std::string>{fmt::format("backup:{}:20250101_000000", other_id)}));
  EXPECT_EQ(object_keys(), (std::vector<std::string>{"other/media/b_large.webp"}));
  EXPECT_FALSE(worker_listed());
  EXPECT_FALSE(fs::exists(site_folder()));
}

}  // namespace
}  // namespace quorvane::testing
