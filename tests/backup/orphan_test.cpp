// Finding and deleting the cloud backups of projects that no longer exist on
// this computer, through the first local project's Worker (a loopback server).

#include <gtest/gtest.h>

#include <mutex>

#include "backup_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"
#include "projects/local_projects.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// One loopback server answers both commands: a GET returns `listing`, other requests get a success
// or, for `refused_timestamp`, a 500. A test sets these first, then runs detect() or remove() and
// reads back what the server received.
class OrphanTest : public BackupTest {
 protected:
  // The members are built before this body runs, so the server is already listening when its
  // origin is put into the environment.
  OrphanTest() {
    home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
    make_project("other", 5);
    // Leaves "site" with id 3 beside "other" with id 5. The cases below rely on these two ids
    // being the local ones.
    exec(database(), "UPDATE projects SET project_id = 3");
    // Both projects get the token, so the commands find one whichever project is listed first.
    for (const char* name : {"site", "other"})
      EXPECT_TRUE(secrets::set_secure_key(secrets::project_token_entry(name), "worker-token"));
  }

  // Declared before `worker`, as are the two values below: members are destroyed in reverse order,
  // so the server goes before the state its handler reads.
  std::mutex mutex;
  ServedResponse listing{.status = 200, .body = "[]"};
  std::string refused_timestamp;  // its deletion answers 500

  LoopbackHttpServer worker{[this](const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    if (request.method == "GET") return listing;
    // Every string ends with the empty string, so without the first check an unset timestamp would
    // refuse every deletion.
    if (!refused_timestamp.empty() && request.query.ends_with(refused_timestamp))
      return ServedResponse{.status = 500, .body = R"({"error":"boom"})"};
    return ServedResponse{.status = 200, .body = R"({"success":true})"};
  }};

  void list(std::string body, long status = 200) {
    std::lock_guard lock(mutex);
    listing = ServedResponse{.status = status, .body = std::move(body)};
  }

  // Needs at least one local project, since it takes element 0 of the list.
  std::string first_project() {
    return quorvane::projects::list_local_projects().value().at(0).name;
  }

  Answer detect() { return call("detect_orphan_kv_backups_api", "{}"); }
  // The array is pasted in as raw JSON, so a case can send blank or malformed keys as they are.
  Answer remove(const std::string& keys_json) {
    return call("delete_orphan_kv_backups_api", R"({"keys":)" + keys_json + "}");
  }

  // Keeps the order in which the server received the requests, which lets a test compare the
  // sequence as well as the set.
  std::vector<std::string> deletion_queries() {
    std::vector<std::string> queries;
    for (const auto& request : worker.requests())
      if (request.method == "DELETE") queries.push_back(request.query);
    return queries;
  }
};

// A key counts when its first part is "backup", its second reads as a 64-bit integer with at most
// one sign, and a third part exists. So "backup:7" and "+-7" drop out, and so does the
// twenty-digit id, which is beyond 64 bits. Id 3 is left out because it is local.
TEST_F(OrphanTest, AnswersTheKeysOfProjectsUnknownHereInListingOrder) {
  list(R"(["backup:3:20250101_120000","backup:4:20250102_080000","backup:4:20250103_090000",
          "backup:x1:20250101_120000","backup:7","other:7:20250101_120000","",
          "backup:+7:20250101_120000","backup:-2:20250101_120000",
          "backup:99999999999999999999:20250101_120000","backup:7:20250101_120000:x",
          "backup:+-7:20250101_120000","backup::20250101_120000",12,null])");
  const Answer answer = detect();
  ASSERT_TRUE(answer.ok) << answer.error();
  // The key is returned exactly as listed, while id and timestamp are parsed from it:
  // "backup:+7:..." gives 7, and the trailing ":x" stays in the key but not in the timestamp.
  EXPECT_EQ(answer.json,
            R"([{"key":"backup:4:20250102_080000","project_id":4,"project_name":"Obsolete / )"
            R"(Deleted Project","timestamp":"20250102_080000"},)"
            R"({"key":"backup:4:20250103_090000","project_id":4,"project_name":"Obsolete / )"
            R"(Deleted Project","timestamp":"20250103_090000"},)"
            R"({"key":"backup:+7:20250101_120000","project_id":7,"project_name":"Obsolete / )"
            R"(Deleted Project","timestamp":"20250101_120000"},)"
            R"({"key":"backup:-2:20250101_120000","project_id":-2,"project_name":"Obsolete / )"
            R"(Deleted Project","timestamp":"20250101_120000"},)"
            R"({"key":"backup:7:20250101_120000:x","project_id":7,"project_name":"Obsolete / )"
            R"(Deleted Project","timestamp":"20250101_120000"}])");
  const auto requests = worker.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/backup?all=true");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer worker-token");
}

// With one database gone and the other without a row, neither project claims an id, so the backups
// of both 3 and 5 count as orphans.
TEST_F(OrphanTest, AProjectWithoutDatabaseOrIdHasNoBackupsOfItsOwn) {
  fs::remove(database("other"));
  exec(database(), "DELETE FROM projects");
  list(R"(["backup:3:20250101_120000","backup:5:20250101_120000"])");
  const Answer answer = detect();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value().as_array().size(), 2u);
  EXPECT_FALSE(fs::exists(database("other")));  // never created here
}

TEST_F(OrphanTest, AnUnreadableProjectDatabaseFailsTheDetection) {
  // Id 5 belongs to this project. Skipping a database that cannot be read would offer its live
  // backups for deletion, so the whole detection fails and names the project.
  write_bytes(database("other"), "this file is not a database, its backups are not orphans");
  list(R"(["backup:5:20250101_120000"])");
  const Answer answer = detect();
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("other"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("file is not a database"), std::string::npos) << answer.error();
  // The deletion refuses on the same grounds before sending anything.
  EXPECT_FALSE(remove(R"(["backup:8:20250101_120000"])").ok);
  EXPECT_TRUE(deletion_queries().empty());
}

TEST_F(OrphanTest, ListingFailures) {
  struct Case {
    long status;
    std::string body;
    bool ok;
    // Compared with the answer's JSON, quotes included; empty means that only `ok` is checked.
    std::string answer;
  };
  const std::vector<Case> cases = {
      {200, R"({"keys":[]})", true, "[]"},
      {200, "[]", true, "[]"},
      {401, R"({"error":"Unauthorized"})", false,
       R"x("KV API fetch failed (HTTP 401 Unauthorized)")x"},
      {200, "not json", false, ""},
  };
  for (const Case& test : cases) {
    list(test.body, test.status);
    const Answer answer = detect();
    EXPECT_EQ(answer.ok, test.ok) << test.body;
    if (!test.answer.empty()) {
      EXPECT_EQ(answer.json, test.answer) << test.body;
    }
  }
  {
    std::lock_guard lock(mutex);
    // Stalls longer than the detection waits. The timeout must come back as an error, not as an
    // empty list that would look like "no orphans".
    listing = ServedResponse{.status = 200, .body = "[]", .stall = std::chrono::seconds(8)};
  }
  const Answer late = detect();
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(late.error().starts_with("HTTP request failed: ")) << late.error();
}

// The prerequisites are taken away from the last one checked to the first: the token, then the
// projects, then the account. Each new error therefore hides the ones before it.
TEST_F(OrphanTest, MissingPrerequisitesAreNamed) {
  // Only the first project loses its token. The other still has one, and the commands do not fall
  // back to it.
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry(first_project())));
  EXPECT_EQ(detect().error(), "ERR_PROJECT_API_TOKEN_NOT_FOUND");
  EXPECT_EQ(remove(R"(["backup:9:20250101_120000"])").error(), "ERR_PROJECT_API_TOKEN_NOT_FOUND");

  fs::remove_all(project_folder("site"));
  fs::remove_all(project_folder("other"));
  EXPECT_EQ(detect().error(), "ERR_NO_ACTIVE_LOCAL_PROJECTS_FOUND");
  EXPECT_EQ(remove("[]").error(), "ERR_NO_ACTIVE_LOCAL_PROJECTS_FOUND");

  write_bytes(home.roaming() / "config.json", "{}");
  EXPECT_EQ(detect().error(), "Account ID not found");
  EXPECT_TRUE(worker.requests().empty());
}

// Of the six keys the blank one and "backup:9" are skipped, which leaves the 4 in the message. The
// prefix is not checked here, so "other:9:..." is sent too.
TEST_F(OrphanTest, DeletesTheGivenKeysOneAfterAnother) {
  refused_timestamp = "20250102_000000";
  ::testing::internal::CaptureStdout();
  const Answer answer =
      remove(R"(["backup:9:20250101_120000","   ","backup:9","other:9:20250103_000000",)"
             R"("backup:9:20250102_000000","backup:8:2025&project_id=3#:x"])");
  const std::string output = ::testing::internal::GetCapturedStdout();
  // The refusal of one key is the answer, after every other key was deleted.
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(),
            "ERR_BACKUP_DELETE_FAILED: 1 of 4 backups could not be deleted: "
            "backup:9:20250102_000000 (500 Internal Server Error)");
  // The refused key is the third request and the fourth still follows. Its timestamp is
  // percent-encoded; a raw "&project_id=3" would add a second parameter that names a local
  // project.
  EXPECT_EQ(deletion_queries(),
            (std::vector<std::string>{"project_id=9&timestamp=20250101_120000",
                                      "project_id=9&timestamp=20250103_000000",
                                      "project_id=9&timestamp=20250102_000000",
                                      "project_id=8&timestamp=2025%26project_id%3D3%23"}));
  EXPECT_NE(output.find("[KV_CLEANUP_WARN] Failed to delete key backup:9:20250102_000000 via "
                        "API. Status: 500 Internal Server Error\n"),
            std::string::npos)
      << output;
}

// The first key is an orphan and the second belongs to "other". The whole list is checked before
// the first request, so even the valid key is not deleted.
TEST_F(OrphanTest, AKeyOfALocalProjectIsRefusedBeforeAnythingIsDeleted) {
  const Answer answer = remove(R"(["backup:9:20250101_120000","backup:5:20250101_120000"])");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("backup:5:20250101_120000"), std::string::npos) << answer.error();
  EXPECT_TRUE(deletion_queries().empty());
}

TEST_F(OrphanTest, AnUnreachableWorkerStopsTheDeletion) {
  // Nothing is expected to listen on this loopback port, so the connection itself fails and there
  // is no HTTP status to report.
  home.env().set("QUORVANE_WORKER_ORIGIN", "http://127.0.0.1:1");
  const Answer answer = remove(R"(["backup:9:20250101_120000"])");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.error().empty());
}

}  // namespace
}  // namespace quorvane::testing
