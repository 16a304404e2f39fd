// The backup commands against the site's generated Worker itself, run by
// Miniflare on a loopback port (tests/fakes/serve_worker.mjs), its
// backup namespace simulated and its secret "worker-token".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/served_worker.hpp"

#include "backup_fixture.hpp"
#include "platform/secrets/secrets.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

using fakes::ServedWorker;

class WorkerBackupTest : public BackupTest {
 protected:
  static void SetUpTestSuite() { served = new ServedWorker(); }
  static void TearDownTestSuite() {
    delete served;
    served = nullptr;
  }

  WorkerBackupTest() {
    EXPECT_TRUE(served->origin().starts_with("http://127.0.0.1:")) << "the Worker did not start";
    home.env().set("QUORVANE_WORKER_ORIGIN", served->origin());
  }

  Answer commit(std::int64_t project_id) {
    return call("commit_deployed_db_command", R"({"name":"site","subdomain":"sub","projectId":)" +
                                                  std::to_string(project_id) + "}");
  }

  static ServedWorker* served;
};

ServedWorker* WorkerBackupTest::served = nullptr;

TEST_F(WorkerBackupTest, UploadedGenerationsAreListedFoundAsOrphansAndDeleted) {
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  // The local project has id 7; the backups go under the id of a deleted one.
  ASSERT_TRUE(commit(901).ok);
  Answer second = commit(901);
  ASSERT_TRUE(second.ok) << second.error();
  ::testing::internal::CaptureStdout();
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
    EXPECT_EQ(entry.find("project_id")->as_number().as_i64(), 901);
    keys.push_back(entry.find("key")->as_string());
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].starts_with("backup:901:"));

  const Answer removed = call("delete_orphan_kv_backups_api",
                              R"({"keys":[")" + keys[0] + R"(",")" + keys[1] + R"("]})");
  ASSERT_TRUE(removed.ok) << removed.error();
  EXPECT_EQ(call("detect_orphan_kv_backups_api", "{}").json, "[]");
}

TEST_F(WorkerBackupTest, WithoutTheTokenTheWorkerRefusesTheUpload) {
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry("site")));
  ASSERT_TRUE(commit(902).ok);
  const Answer answer = commit(902);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().ends_with(". Error: KV upload failed: 401 Unauthorized"))
      << answer.error();
}

}  // namespace
}  // namespace quorvane::testing
