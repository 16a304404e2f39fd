// The backup commands against the site's generated Worker itself, run by
// Miniflare on a loopback port (tests/fakes/serve_worker.mjs), its
// backup namespace simulated and its secret "worker-token".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/served_worker.hpp"

#include "backup_fixture.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secrets/secrets.hpp"
#include "support/base64.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

using fakes::ServedWorker;

// One Worker serves the whole suite, so what a test stores in its backup namespace is still there
// for the next. The tests keep apart by project id: 901 and 902 stand for projects unknown here, 7
// for the local one.
class WorkerBackupTest : public BackupTest {
 protected:
  static void SetUpTestSuite() { served = new ServedWorker(); }
  static void TearDownTestSuite() {
    delete served;
    served = nullptr;
  }

  // A fatal assertion cannot be used in a constructor, so a Worker that did not start is reported
  // here and the test body still runs.
  WorkerBackupTest() {
    EXPECT_TRUE(served->origin().starts_with("http://127.0.0.1:")) << "the Worker did not start";
    home.env().set("QUORVANE_WORKER_ORIGIN", served->origin());
  }

  // `project_id` is the id the backup is stored under in the cloud. It is passed separately from
  // the name, so it need not match the id in the site's database.
  Answer commit(std::int64_t project_id) {
    return call("commit_deployed_db_command", R"({"name":"site","subdomain":"sub","projectId":)" +
                                                  std::to_string(project_id) + "}");
  }

  // Static because the suite's set-up runs before a fixture object exists.
  static ServedWorker* served;
};

ServedWorker* WorkerBackupTest::served = nullptr;

// A commit uploads the copy made by the commit before it, so three commits leave two generations
// in the cloud: the first stores nothing there, the second uploads copy one, the third copy two.
TEST_F(WorkerBackupTest, UploadedGenerationsAreListedFoundAsOrphansAndDeleted) {
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  // The local project has id 7; the backups go under the id of a deleted one.
  ASSERT_TRUE(commit(901).ok);
  Answer second = commit(901);
  ASSERT_TRUE(second.ok) << second.error();
  ::testing::internal::CaptureStdout();
  // Only the third commit is captured, since its pruning is the one that finds both generations.
  ASSERT_TRUE(commit(901).ok);
  const std::string output = ::testing::internal::GetCapturedStdout();
  // Two generations stored, the second listed by the commit's own pruning.
  EXPECT_NE(output.find("[KV_BACKUP_CLEANUP] Found 2 backup generation(s) in Cloud KV."),
            std::string::npos)
      << output;

  const Answer orphans = call("detect_orphan_kv_backups_api", "{}");
  ASSERT_TRUE(orphans.ok) << orphans.error();
  const json::Value listed = orphans.value();
  ASSERT_TRUE(listed.is_array()) << orphans.json;
  std::vector<std::string> keys;
  for (const auto& entry : listed.as_array()) {
    // An entry with another id would mean that a backup from elsewhere in the shared namespace got
    // into the list.
    EXPECT_EQ(entry.find("project_id")->as_number().as_i64(), 901);
    keys.push_back(entry.find("key")->as_string());
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].starts_with("backup:901:"));

  const Answer removed = call("delete_orphan_kv_backups_api",
                              R"({"keys":[")" + keys[0] + R"(",")" + keys[1] + R"("]})");
  ASSERT_TRUE(removed.ok) << removed.error();
  // Holds only while the shared namespace has no other backup under an id unknown here. A test
  // that leaves one behind and runs earlier would break this line.
  EXPECT_EQ(call("detect_orphan_kv_backups_api", "{}").json, "[]");
}

// The first commit has no earlier copy to upload and so succeeds without a token. The second tries
// to upload that copy and meets the Worker's 401.
TEST_F(WorkerBackupTest, WithoutTheTokenTheWorkerRefusesTheUpload) {
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry("site")));
  ASSERT_TRUE(commit(902).ok);
  const Answer answer = commit(902);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().ends_with(". Error: KV upload failed: 401 Unauthorized"))
      << answer.error();
}

// A computer that lost its local copies still restores what the cloud keeps:
// the copy is downloaded, checked and kept, and the replaced database saved.
// What a publish waits on before its record: the Worker takes the stored token
// only when that token is its secret.
TEST_F(WorkerBackupTest, TheTokenCheckSaysWhetherTheWorkerTakesTheStoredToken) {
  // Doubled braces are fmt's way to write a literal brace. The value is read only from a
  // successful answer, so an error counts as a failure and then as false.
  const auto check = [&](std::string_view name, std::string_view subdomain) {
    const Answer answer = call("check_worker_token_api",
                               fmt::format(R"({{"name":"{}","subdomain":"{}"}})", name, subdomain));
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.ok && answer.value().as_bool();
  };
  // The right token stays stored through the next three checks, so the two refusals for malformed
  // names cannot come from the token. After that the names are right and only the token changes:
  // first a different one, then none. Each of these is a plain false and not an error.
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  EXPECT_TRUE(check("site", "sub"));
  EXPECT_FALSE(check("-site", "sub"));      // no project name: nothing is sent
  EXPECT_FALSE(check("site", "sub.evil"));  // no host label
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "an-older-token"));
  EXPECT_FALSE(check("site", "sub"));
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry("site")));
  EXPECT_FALSE(check("site", "sub"));
}

// The titles tell the states apart: "Site" is in the uploaded copy, "Second" in the copy of the
// second commit, and "Third" in the database that the restore replaces.
TEST_F(WorkerBackupTest, ACloudGenerationWithoutALocalCopyIsDownloadedCheckedAndRestored) {
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  ASSERT_TRUE(commit(7).ok);
  exec(database(), "UPDATE projects SET site_title = 'Second'");
  const Answer second = commit(7);
  ASSERT_TRUE(second.ok) << second.error();
  const json::Value history = call("get_backup_history_api", R"({"name":"site"})").value();
  // The exact count needs a namespace without other generations of project 7. The tests further
  // down store some, so this one has to run before them.
  ASSERT_EQ(history.as_array().size(), 2u);
  // The history is newest first, so index 1 is the copy of the first commit, the one the second
  // commit uploaded.
  const std::string uploaded = history.as_array()[1].as_string();
  // Without the folder there is no local copy to restore from, which forces the download.
  fs::remove_all(backups());
  exec(database(), "UPDATE projects SET site_title = 'Third'");

  const auto restore = [&](const std::string& timestamp) {
    return call("restore_cloud_backup_api",
                R"({"name":"site","subdomain":"sub","timestamp":")" + timestamp + R"("})");
  };
  const Answer restored = restore(uploaded);
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(column(database(), "SELECT site_title FROM projects"), "Site");
  const auto kept = file_names(backups());
  ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(kept);
  EXPECT_TRUE(kept[0].starts_with("pre_restore_")) << kept[0];
  EXPECT_EQ(kept[1], copy_name(uploaded, ".db.gz"));
  // The saved file holds the state just before the restore, so a user can go back to it.
  EXPECT_EQ(column(backups() / kept[0], "SELECT site_title FROM projects"), "Third");
}

// What the publish keeps in the cloud of a site whose file library was opened
// or used is restored on a computer that lost its local copies.
TEST_F(WorkerBackupTest, TheCloudGenerationOfASiteInUseIsRestored) {
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  // The rounds share one cloud project, so `remake_site` gives each a new local site while the
  // generations of earlier rounds stay in the history.
  for (const SiteInUse& site : sites_in_use()) {
    SCOPED_TRACE(site.what);
    remake_site();
    site.bring();
    // Set before the first commit because that commit's copy is the one uploaded. "Later", set
    // after both, shows whether the restore really replaced the database.
    exec(database(), "UPDATE projects SET site_title = 'Kept'");
    // A copy goes to the cloud once the next publish compresses it.
    ASSERT_TRUE(commit(7).ok);
    const Answer committed = commit(7);
    ASSERT_TRUE(committed.ok) << committed.error();
    const json::Value history = call("get_backup_history_api", R"({"name":"site"})").value();
    // Newest first, the cloud's generations of the sites before among them.
    ASSERT_GE(history.as_array().size(), 2u);
    // Index 0 is the copy of the second commit, which is not in the cloud yet.
    const std::string uploaded = history.as_array()[1].as_string();
    fs::remove_all(backups());
    exec(database(), "UPDATE projects SET site_title = 'Later'");
    const Answer restored =
        call("restore_cloud_backup_api",
             R"({"name":"site","subdomain":"sub","timestamp":")" + uploaded + R"("})");
    ASSERT_TRUE(restored.ok) << restored.error();
    EXPECT_EQ(column(database(), "SELECT site_title FROM projects"), "Kept");
  }
}

TEST_F(WorkerBackupTest, ACloudCopyThatIsNotASoundDatabaseChangesNothing) {
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  http::HttpClient client;
  // Posts straight to the Worker, past the compression a commit does, so that damaged data can be
  // stored. The Worker takes the data unchecked. A failed assertion here leaves only the lambda,
  // but still fails the test.
  const auto store = [&](const std::string& timestamp, const std::string& data) {
    auto response = client.send({.method = "POST",
                                 .url = served->origin() + "/api/backup",
                                 .headers = {{"Authorization", "Bearer worker-token"},
                                             {"Content-Type", "application/json"}},
                                 .body = R"({"project_id":7,"timestamp":")" + timestamp +
                                         R"(","data":")" + data + R"("})"});
    ASSERT_TRUE(response && response->status == 200);
  };
  store("20250101_000000", "bm90IGd6aXA=");  // "not gzip"
  // Fails one step earlier than the entry above: this text does not decode as base64, while the
  // first decodes to bytes that are not gzip.
  store("20250102_000000", "not base64!");
  // A gzip member holding text, not a database.
  store("20250103_000000", "H4sIAAAAAAAAA8tIzcnJBwCGphA2BQAAAA==");
  // The first three were stored and are damaged. The fourth was never stored, and "../../x" is no
  // timestamp; both are reported as not found. Only the start of each message is compared.
  const struct {
    std::string timestamp;
    std::string error;
  } cases[] = {
      {"20250101_000000", "ERR_BACKUP_DAMAGED: the backup 20250101_000000 cannot be restored: "},
      {"20250102_000000", "ERR_BACKUP_DAMAGED: the backup 20250102_000000 cannot be restored: "},
      {"20250103_000000", "ERR_BACKUP_DAMAGED: the backup 20250103_000000 cannot be restored: "},
      {"20250104_000000", "ERR_GENERATION_BACKUP_NOT_FOUND"},
      {"../../x", "ERR_GENERATION_BACKUP_NOT_FOUND"},
  };
  // The whole file is compared byte by byte, so even a rewrite that keeps the same rows would
  // show.
  const std::string before = read_bytes(database());
  for (const auto& c : cases) {
    const Answer answer =
        call("restore_cloud_backup_api",
             R"({"name":"site","subdomain":"sub","timestamp":")" + c.timestamp + R"("})");
    EXPECT_FALSE(answer.ok) << c.timestamp;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.timestamp << ": " << answer.error();
  }
  EXPECT_EQ(read_bytes(database()), before);
  EXPECT_EQ(file_names(backups()), std::vector<std::string>()) << "no download is left behind";
  // Neither a temporary file nor a database side file may remain next to the database.
  EXPECT_EQ(file_names(project_folder()),
            std::vector<std::string>({"backups", "project_local.db"}));
}

// The same bodies a local restore refuses, each kept by the Worker as a
// generation of this site's cloud project: none is adopted or restored.
TEST_F(WorkerBackupTest, ACloudCopyOfAnotherSiteOrShapeIsRefusedAndChangesNothing) {
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  http::HttpClient client;
  // Gives each body its own generation: the first is 20250401_000000, the second 20250402_000000.
  // With one shared timestamp they could not be restored separately.
  int day = 1;
  std::vector<std::pair<std::string, RefusedBody>> generations;
  // All bodies are stored before the first restore, so each refusal happens with the others
  // present under the same project.
  for (RefusedBody& body : refused_bodies(BodyForms::compressed_bodies)) {
    const std::string timestamp = fmt::format("202504{:02}_000000", day++);
    auto response = client.send({.method = "POST",
                                 .url = served->origin() + "/api/backup",
                                 .headers = {{"Authorization", "Bearer worker-token"},
                                             {"Content-Type", "application/json"}},
                                 .body = R"({"project_id":7,"timestamp":")" + timestamp +
                                         R"(","data":")" + base64_encode(body.bytes) + R"("})"});
    ASSERT_TRUE(response && response->status == 200) << body.what;
    // The body is moved only here, after its bytes and its label were last used in this round.
    generations.emplace_back(timestamp, std::move(body));
  }
  const std::string before = read_bytes(database());
  for (const auto& [timestamp, body] : generations) {
    const Answer answer =
        call("restore_cloud_backup_api",
             R"({"name":"site","subdomain":"sub","timestamp":")" + timestamp + R"("})");
    EXPECT_FALSE(answer.ok) << body.what;
    // The reason is part of the expected start, so a body refused for a different cause than its
    // own fails the case.
    const std::string start =
        "ERR_BACKUP_DAMAGED: the backup " + timestamp + " cannot be restored: " + body.reason;
    EXPECT_TRUE(answer.error().starts_with(start)) << body.what << ": " << answer.error();
    // Checked in each round, so a failure names the body that changed the database.
    EXPECT_EQ(read_bytes(database()), before) << body.what;
  }
  EXPECT_EQ(file_names(backups()), std::vector<std::string>()) << "no download is left behind";
  EXPECT_EQ(file_names(project_folder()),
            std::vector<std::string>({"backups", "project_local.db"}));
}

}  // namespace
}  // namespace quorvane::testing
