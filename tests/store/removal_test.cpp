// Deleting a project and its Worker through the dispatcher, against the
// recording fake npx and real project folders and databases.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud/cloud_fixture.hpp"
#include "config/helpers.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

// Doubled braces are fmt's escape for literal ones, and bools print as true or false, so the
// result is valid JSON. The five parameters follow the order of the keys; swapping two would
// compile and silently test another step.
std::string options(bool worker, bool kv, bool r2, bool backups, bool local) {
  return fmt::format(
      R"({{"delete_cloud_worker":{},"delete_cloud_kv_backup":{},"delete_cloud_r2_assets":{},)"
      R"("delete_local_backup_db":{},"delete_local_blog_data":{}}})",
      worker, kv, r2, backups, local);
}

// The account and name are pasted in without JSON escaping, so they must hold no quotes or
// backslashes. option_text goes in unquoted, as it is a JSON object already.
std::string arguments(const std::string& account, const std::string& name,
                      const std::string& option_text) {
  return R"({"accountId":")" + account + R"(","name":")" + name + R"(","options":)" + option_text +
         "}";
}

// The defaulted comparison covers all three fields, which lets tests compare one entry or a whole
// report with a single EXPECT_EQ.
struct Step {
  std::string name;
  bool success;
  std::string detail;
  friend bool operator==(const Step&, const Step&) = default;
};

// Keeps the order of the report, since tests pick entries by position. Check answer.ok first:
// value() is read here without a check.
std::vector<Step> steps_of(const Answer& answer) {
  std::vector<Step> steps;
  for (const auto& step : answer.value().find("steps")->as_array()) {
    steps.push_back({step.find("step_name")->as_string(), step.find("success")->as_bool(),
                     step.find("detail")->as_string()});
  }
  return steps;
}

bool overall(const Answer& answer) {
  return answer.value().find("overall_success")->as_bool();
}

// Each test builds real folders and databases under the fixture's home, sends one command through
// call(), then checks the report, the recorded tool runs and what is left on disk.
class RemovalTest : public CloudTest {
 protected:
  fs::path project_folder(const std::string& name) const {
    return home.roaming() / ("blog_" + name);
  }

  // A project with its database, a row linked to `account`, and optionally index.json.
  void make_project(const std::string& name, const std::string& account = "acc1") {
    // An ASSERT here returns from this helper only, not from the test that called it, and gtest
    // allows it only in functions returning void.
    fs::create_directories(project_folder(name));
    ASSERT_TRUE(storage::initialize_project_database(name));
    auto db = storage::Connection::open(project_folder(name) / "project_local.db").value();
    // The insert names no project_id. A test that needs a published site writes one to index.json
    // or updates the row itself.
    auto insert =
        db.prepare("INSERT INTO projects (name, site_title, account_id) VALUES (?1, 'Site', ?2)")
            .value();
    ASSERT_TRUE(insert.bind(1, name));
    ASSERT_TRUE(insert.bind(2, account));
    ASSERT_TRUE(insert.run());
  }
  void write_index(const std::string& name, const std::string& text) {
    write_file(project_folder(name) / "index.json", text);
  }
  // Expects the row to exist. A NULL account comes back as "<null>", so it cannot be mistaken for
  // an account stored as empty text.
  std::string account_of(const std::string& name) {
    auto db = storage::Connection::open(project_folder(name) / "project_local.db").value();
    auto select = db.prepare("SELECT account_id FROM projects WHERE name = ?1").value();
    EXPECT_TRUE(select.bind(1, name));
    EXPECT_TRUE(select.step().value());
    return select.column_is_null(0) ? "<null>" : select.column_bytes(0);
  }
};

TEST_F(RemovalTest, NothingChosenOnlyDisconnectsTheProject) {
  make_project("site");
  // The member zeta has no meaning to the deletion; it is there to show that the rewrite keeps
  // what it does not know.
  write_index("site", R"({"project_id": 7, "account_id": "acc1", "zeta": [1]})");
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(false, false, false, false, false)));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value().find("project_name")->as_string(), "site");
  EXPECT_TRUE(overall(answer));
  // With the Worker switch off, one STEP_CLOUD_SERVICES_DELETE entry takes the place of the two
  // entries for comments and Worker. The R2 step, also off, leaves no entry at all. Positions in
  // the report therefore shift with the options, which matters to tests that index into it.
  EXPECT_EQ(steps_of(answer),
            (std::vector<Step>{{"STEP_CLOUD_SERVICES_DELETE", true, "STEP_SKIPPED_BY_CONFIG"},
                               {"STEP3_KV_KEYS_DELETE", true, "STEP_SKIPPED_BY_CONFIG"},
                               {"STEP4_LOCAL_BACKUP_DB_DELETE", true, "STEP_SKIPPED_BY_CONFIG"},
                               {"STEP5_LOCAL_BLOG_DATA_DISCONNECT", true,
                                "STEP5_LOCAL_BLOG_DATA_DISCONNECT_SUCCESS"}}));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(account_of("site"), "<null>");
  // Only account_id changes in value. The text itself is written anew: compact, and with
  // account_id ahead of project_id, although the input had them the other way round.
  EXPECT_EQ(read_file(project_folder("site") / "index.json"),
            R"({"account_id":null,"project_id":7,"zeta":[1]})");
  EXPECT_TRUE(fs::exists(project_folder("site") / "project_local.db"));
}

TEST_F(RemovalTest, DisconnectRewritesOnlyObjectsAndNullAndCreatesNoDatabase) {
  // A null document turns into an object holding the cleared account. An array or text that does
  // not parse has no account to clear, so it stays byte for byte and the step still succeeds.
  struct Case {
    std::string index;
    std::string rewritten;
  } cases[] = {
      {"null", R"({"account_id":null})"},
      {"[1, 2]", "[1, 2]"},
      {"{broken", "{broken"},
  };
  for (const auto& c : cases) {
    // The folder is made without make_project, so it starts with no database. The last check of
    // the loop then shows that disconnecting does not create an empty one by opening it.
    fs::create_directories(project_folder("bare"));
    write_index("bare", c.index);
    auto answer = call("delete_blog_project",
                       arguments("acc1", "bare", options(false, false, false, false, false)));
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(overall(answer)) << c.index;
    EXPECT_EQ(steps_of(answer).back().detail, "STEP5_LOCAL_BLOG_DATA_DISCONNECT_SUCCESS");
    EXPECT_EQ(read_file(project_folder("bare") / "index.json"), c.rewritten);
    EXPECT_FALSE(fs::exists(project_folder("bare") / "project_local.db"));
  }
}

TEST_F(RemovalTest, CommentsCleanUpCarriesOnlyTheNumericProjectId) {
  make_project("site");
  write_index("site", R"({"project_id": 7})");
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(true, false, false, false, false)));
  ASSERT_TRUE(answer.ok) << answer.error();
  auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  // Both tables are cleaned by a single command, which runs before the Worker is deleted. The id
  // lands in the SQL text itself, which is why only a numeric one may get this far.
  EXPECT_EQ(made[0].argv, (Argv{"wrangler", "d1", "execute", "quorvane_db", "--remote", "--command",
                                "DELETE FROM comments WHERE project_id = 7; DELETE FROM "
                                "custom_comments WHERE project_id = 7;"}));
  EXPECT_EQ(made[1].argv, (Argv{"wrangler", "delete", "--name", "site", "--force"}));
  for (const auto& call : made) {
    // The account is recorded apart from argv: neither command line names it, so the run has to
    // receive it some other way.
    EXPECT_EQ(call.account_id, "acc1");
    EXPECT_TRUE(call.stdin_null);
  }
  EXPECT_EQ(steps_of(answer)[0], (Step{"STEP1_D1_CLEAN_RECORDS", true, "STEP1_D1_CLEAN_SUCCESS"}));
  EXPECT_EQ(steps_of(answer)[1],
            (Step{"STEP2_WORKER_DELETE", true, "STEP2_WORKER_DELETE_SUCCESS"}));
}

TEST_F(RemovalTest, OnlyAnIntegerProjectIdCountsAsDeployed) {
  // In turn: a fraction, a string, a number beyond 64 bits, a document that is no object, and no
  // index.json at all. None yields an id, and the row made by make_project is given none to fall
  // back on.
  for (const std::string index : {R"({"project_id": 7.0})", R"({"project_id": "7"})",
                                  R"({"project_id": 99999999999999999999})", "[7]", ""}) {
    forget_calls();
    // Rebuilt on each pass, because the run before has disconnected the project and left its own
    // index.json behind.
    fs::remove_all(project_folder("site"));
    make_project("site");
    if (!index.empty()) write_index("site", index);
    auto answer = call("delete_blog_project",
                       arguments("acc1", "site", options(true, false, false, false, false)));
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(steps_of(answer)[0],
              (Step{"STEP1_D1_CLEAN_RECORDS", true, "STEP1_D1_CLEAN_SKIPPED_NOT_DEPLOYED"}))
        << index;
    auto made = calls();
    ASSERT_EQ(made.size(), 1u) << index;  // the Worker is still deleted
    EXPECT_EQ(made[0].argv[1], "delete");
  }
}

// The program records a published site's id in its own row and writes no
// index.json: the row's id is the one the clean-ups use, and an index.json of
// an older folder still wins over it.
TEST_F(RemovalTest, TheProjectIdComesFromTheSitesRowWithoutAnIndex) {
  // Without a namespace for acc1 the backup step would be skipped, and the id could be checked in
  // the comments statement only.
  write_config(R"({"kv_namespace_ids":{"acc1":"0123abcd"}})");
  // An integer in index.json wins over the row (7 against 1735689600), but a string there does not
  // count and the row's 12 is used. In the row, NULL, zero, a negative number, a fraction and text
  // all mean that the site was never published.
  struct Case {
    std::string index;
    std::string row_id;
    std::string cleaned;  // the id in the clean-up statements, empty: none run
  } cases[] = {
      {"", "1735689600", "1735689600"},
      {R"({"project_id": 7})", "1735689600", "7"},
      {R"({"project_id": "7"})", "12", "12"},
      {"", "NULL", ""},
      {"", "0", ""},
      {"", "-3", ""},
      {"", "12.5", ""},
      {"", "'twelve'", ""},
  };
  for (const auto& c : cases) {
    forget_calls();
    fs::remove_all(project_folder("site"));
    make_project("site");
    if (!c.index.empty()) write_index("site", c.index);
    auto db = storage::Connection::open(project_folder("site") / "project_local.db").value();
    // row_id is pasted in as SQL, so NULL, 12.5 and 'twelve' reach the column as different types.
    // The database holds a single project, so the update needs no WHERE.
    ASSERT_TRUE(db.execute("UPDATE projects SET project_id = " + c.row_id));
    // The same three keys are answered whatever prefix was asked for, so the key file must be
    // narrowed to the current id by the program itself.
    answer({{.match = {"kv", "key", "list"},
             .stdout_text = R"([{"name":"backup:1735689600:20250101_000000"},)"
                            R"({"name":"backup:7:20250101_000000"},{"name":"backup:12:1"}])"}});
    auto report = call("delete_blog_project",
                       arguments("acc1", "site", options(true, true, false, false, false)));
    ASSERT_TRUE(report.ok) << report.error();
    std::vector<Argv> cloud_calls;
    for (const auto& made : calls()) {
      // Drops the Worker's deletion, which runs with or without an id. What remains for a
      // published site is the comments statement, the backup listing and the bulk deletion: three
      // runs.
      if (made.argv[1] != "delete") cloud_calls.push_back(made.argv);
    }
    if (c.cleaned.empty()) {
      EXPECT_EQ(steps_of(report)[0].detail, "STEP1_D1_CLEAN_SKIPPED_NOT_DEPLOYED") << c.row_id;
      // No id names no backups: nothing is listed.
      EXPECT_TRUE(cloud_calls.empty()) << c.row_id;
      continue;
    }
    ASSERT_EQ(cloud_calls.size(), 3u) << c.row_id;
    EXPECT_EQ(cloud_calls[0].back(),
              fmt::format("DELETE FROM comments WHERE project_id = {0}; DELETE FROM "
                          "custom_comments WHERE project_id = {0};",
                          c.cleaned));
    // Argument 5 follows wrangler, kv, key, list and the namespace. The closing colon keeps id 7
    // from also matching 70.
    EXPECT_EQ(cloud_calls[1][5], "--prefix=backup:" + c.cleaned + ":");
    // The bulk deletion is the last run, after the Worker's, so back() finds it. Its key file must
    // hold one key; for id 12 that is backup:12:1, for the others the dated one.
    EXPECT_EQ(calls().back().json_files,
              (std::vector<std::string>{fmt::format(R"(["backup:{}:{}"])", c.cleaned,
                                                    c.cleaned == "12" ? "1" : "20250101_000000")}));
  }
}

TEST_F(RemovalTest, ToolFailuresBecomeEntriesAndOnlyRealOnesClearOverall) {
  make_project("site");
  write_index("site", R"({"project_id": 3})");
  // `steps` holds only the first two entries, comments and Worker. A refusal with code 10090 or
  // the words "does not exist" means that the Worker is already gone, which counts as success; any
  // other failure in these cases keeps the tool's message in the detail and clears overall.
  struct Case {
    std::vector<FakeAnswer> answers;
    std::vector<Step> steps;
    bool overall;
  } cases[] = {
      {{{.match = {"delete"}, .stderr_text = "✘ [ERROR] code: 10090\n", .exit = 1}},
       {{"STEP1_D1_CLEAN_RECORDS", true, "STEP1_D1_CLEAN_SUCCESS"},
        {"STEP2_WORKER_DELETE", true, "STEP2_WORKER_DELETE_SKIPPED_NOT_EXISTS"}},
       true},
      {{{.match = {"delete"}, .stderr_text = "Worker site does not exist", .exit = 1}},
       {{"STEP1_D1_CLEAN_RECORDS", true, "STEP1_D1_CLEAN_SUCCESS"},
        {"STEP2_WORKER_DELETE", true, "STEP2_WORKER_DELETE_SKIPPED_NOT_EXISTS"}},
       true},
      {{{.match = {"d1", "execute"}, .stderr_text = "no such table\nline two", .exit = 1},
        {.match = {"delete"}, .stderr_text = "Authentication error", .exit = 7}},
       {{"STEP1_D1_CLEAN_RECORDS", false, "STEP1_D1_CLEAN_FAILED: no such table\nline two"},
        {"STEP2_WORKER_DELETE", false, "STEP2_WORKER_DELETE_FAILED: Authentication error"}},
       false},
      // An account without the comments database has no comments to clean.
      {{{.match = {"d1", "execute"},
         .stderr_text = "\xe2\x9c\x98 [ERROR] Couldn't find DB with name 'quorvane_db'\n",
         .exit = 1}},
       {{"STEP1_D1_CLEAN_RECORDS", true, "STEP1_D1_CLEAN_SKIPPED_NOT_DEPLOYED"},
        {"STEP2_WORKER_DELETE", true, "STEP2_WORKER_DELETE_SUCCESS"}},
       true},
      // The tool's colours do not reach the report.
      {{{.match = {"d1", "execute"},
         .stderr_text =
             "\x1b[31m\xe2\x9c\x98 \x1b[41;31m[\x1b[41;97mERROR\x1b[41;31m]\x1b[0m \x1b[1mA "
             "request to the Cloudflare API failed.\x1b[0m\n",
         .exit = 1}},
       {{"STEP1_D1_CLEAN_RECORDS", false,
         "STEP1_D1_CLEAN_FAILED: \xe2\x9c\x98 [ERROR] A request to the Cloudflare API failed.\n"},
        {"STEP2_WORKER_DELETE", true, "STEP2_WORKER_DELETE_SUCCESS"}},
       false},
  };
  // The project is built once for all cases. Each run disconnects it, but that clears only the
  // account and keeps project_id 3 in index.json, so the comments step runs again in the next
  // case.
  for (const auto& c : cases) {
    // Must come before the next line: from there on the local `answer` hides the fixture's method
    // of that name.
    answer(c.answers);
    auto answer = call("delete_blog_project",
                       arguments("acc1", "site", options(true, false, false, false, false)));
    ASSERT_TRUE(answer.ok) << answer.error();
    auto steps = steps_of(answer);
    // Comments, Worker, backups in KV, local copies and the disconnection make five; R2 is off and
    // adds none.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ((std::vector<Step>{steps[0], steps[1]}), c.steps);
    EXPECT_EQ(overall(answer), c.overall);
    // The later steps still ran.
    EXPECT_EQ(steps[4].name, "STEP5_LOCAL_BLOG_DATA_DISCONNECT");
  }
}

TEST_F(RemovalTest, MissingToolIsReportedWithTheStartError) {
  make_project("site");
  write_index("site", R"({"project_id": 3})");
  // Replaces the whole search path, so the fake npx is no longer found. Starting it fails with
  // ENOENT, error 2, and there is no tool output to quote.
  home.env().set("PATH", (home.root() / "empty").string());
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(true, false, false, false, false)));
  ASSERT_TRUE(answer.ok) << answer.error();
  auto steps = steps_of(answer);
  EXPECT_EQ(steps[0], (Step{"STEP1_D1_CLEAN_RECORDS", false,
                            "STEP1_D1_CLEAN_FAILED: No such file or directory (os error 2)"}));
  EXPECT_EQ(steps[1], (Step{"STEP2_WORKER_DELETE", false,
                            "STEP2_WORKER_DELETE_FAILED: No such file or directory (os error 2)"}));
  EXPECT_FALSE(overall(answer));
}

// The project folder read-only: as root, whom mode bits do not stop, through a
// read-only bind mount of the folder onto itself.
class ReadOnlyFolder {
 public:
  // active() tells whether the folder really became read-only. Mounting can be refused even to
  // root, as in many containers, and the caller then skips instead of testing a writable folder.
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      // Read and execute still let the owner list and enter the folder, but creating, renaming or
      // removing an entry needs write permission.
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      active_ = true;
      return;
    }
    // Two calls are needed: Linux ignores the read-only flag when a bind mount is first made, so
    // it has to be set by a remount.
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    // Set before the remount is tried, so that the destructor undoes the bind mount even if making
    // it read-only fails.
    mounted_ = true;
    active_ =
        ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file in
    // it open. Left in place, it would get in the way of removing the folder.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (::geteuid() != 0) fs::permissions(folder_, fs::perms::owner_all);
  }
  bool active() const { return active_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  bool active_ = false;
};

TEST_F(RemovalTest, AnIndexThatCannotBeRewrittenFailsTheDisconnection) {
  // A folder in place of the file: it cannot be read.
  fs::create_directories(project_folder("bare") / "index.json");
  auto answer = call("delete_blog_project",
                     arguments("acc1", "bare", options(false, false, false, false, false)));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_FALSE(overall(answer));
  // Only the start is compared, as the rest is the system's wording for reading a folder as a
  // file.
  EXPECT_TRUE(steps_of(answer).back().detail.starts_with(
      "STEP5_LOCAL_BLOG_DATA_DISCONNECT_FAILED: index.json: "))
      << steps_of(answer).back().detail;
  fs::remove_all(project_folder("bare"));

  // A folder that takes no new file: the index keeps its old content whole.
  const std::string index = R"({"account_id":"acc1","project_id":7})";
  write_index("bare", index);
  {
    // The inner block ends the read-only state before the checks below. `answer` is declared
    // outside it so that the report outlives the block.
    ReadOnlyFolder read_only(project_folder("bare"));
    if (!read_only.active()) GTEST_SKIP() << "no way to make a folder read-only here";
    answer = call("delete_blog_project",
                  arguments("acc1", "bare", options(false, false, false, false, false)));
  }
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_FALSE(overall(answer));
  EXPECT_EQ(steps_of(answer).back(),
            (Step{"STEP5_LOCAL_BLOG_DATA_DISCONNECT", false,
                  "STEP5_LOCAL_BLOG_DATA_DISCONNECT_FAILED: index.json: Read-only file system (os "
                  "error 30)"}))
      << steps_of(answer).back().detail;
  // Compares the complete text, so an index cut short or emptied by the failed rewrite would show
  // up as well.
  EXPECT_EQ(read_file(project_folder("bare") / "index.json"), index);
}

TEST_F(RemovalTest, CloudBackupsOfTheProjectAreListedByPrefixAndDeletedInOneRun) {
  write_config(R"({"kv_namespace_ids":{"acc1":"0123abcd"}})");
  make_project("site");
  write_index("site", R"({"project_id": 7})");
  // A listing that answers more than its prefix asked for deletes only the site's keys.
  const std::string listed =
      "warning: old wrangler\n"
      R"([{"name":"backup:7:20240101_000000"},{"name":"backup:70:20240101_000000"},)"
      R"({"name":7},{"name":"backup:7:20240102_000000"}])";
  // `runs` counts the tool runs: 2 when keys were found and a bulk deletion followed, 1 when the
  // listing failed or held no key of the site. From `listed`, two keys qualify: backup:70 belongs
  // to another id, the entry named by a number is passed over, and so is the warning line ahead of
  // the JSON.
  struct Case {
    std::vector<FakeAnswer> answers;
    Step step;
    std::size_t runs;
  } cases[] = {
      {{{.match = {"kv", "key", "list"}, .stdout_text = listed}},
       {"STEP3_KV_KEYS_DELETE", true, "STEP3_KV_KEYS_DELETE_SUCCESS: 2"},
       2},
      // A backup left behind is a failed clean-up.
      {{{.match = {"kv", "key", "list"}, .stdout_text = listed},
        {.match = {"kv", "bulk", "delete"},
         .stderr_text = "\x1b[31mA request to the Cloudflare API failed.\x1b[0m",
         .exit = 1}},
       {"STEP3_KV_KEYS_DELETE", false,
        "STEP3_KV_KEYS_DELETE_FAILED: the 2 backup keys could not be deleted: A request to the "
        "Cloudflare API failed."},
       2},
      {{{.match = {"kv", "key", "list"}, .stderr_text = "Authentication error", .exit = 1}},
       {"STEP3_KV_KEYS_DELETE", false,
        "STEP3_KV_KEYS_DELETE_FAILED: the backup keys could not be listed: Authentication error"},
       1},
      {{{.match = {"kv", "key", "list"}, .stdout_text = R"([{"name":"backup:8:1"}])"}},
       {"STEP3_KV_KEYS_DELETE", true, "STEP3_KV_KEYS_DELETE_SUCCESS: 0"},
       1},
  };
  for (const auto& c : cases) {
    forget_calls();
    answer(c.answers);
    auto report = call("delete_blog_project",
                       arguments("acc1", "site", options(false, true, false, false, false)));
    ASSERT_TRUE(report.ok) << report.error();
    // Entry 0 is the one for the skipped Worker and comments, so the backup step comes second.
    EXPECT_EQ(steps_of(report)[1], c.step);
    // No other step fails in these cases, so the overall result follows the backup step alone.
    EXPECT_EQ(overall(report), c.step.success);
    auto made = calls();
    ASSERT_EQ(made.size(), c.runs) << c.step.detail;
    // Without --remote wrangler 4 lists and deletes in local storage and finds nothing.
    EXPECT_EQ(made[0].argv, (Argv{"wrangler", "kv", "key", "list", "--namespace-id=0123abcd",
                                  "--prefix=backup:7:", "--remote"}));
    if (c.runs < 2) continue;
    // Four words of command, the path of the key file and three flags make eight. The path at
    // index 4 differs from run to run, so the comparison below starts at index 5.
    ASSERT_EQ(made[1].argv.size(), 8u);
    EXPECT_EQ(made[1].argv[3], "delete");
    EXPECT_EQ(Argv(made[1].argv.begin() + 5, made[1].argv.end()),
              (Argv{"--namespace-id=0123abcd", "--remote", "--force"}));
    // The file itself is gone by now; this is the content recorded while the tool ran. Both keys
    // travel in one file, so one run deletes them together.
    EXPECT_EQ(made[1].json_files,
              (Argv{R"(["backup:7:20240101_000000","backup:7:20240102_000000"])"}));
    EXPECT_FALSE(fs::exists(made[1].argv[4])) << "the key list is removed after the run";
  }
}

TEST_F(RemovalTest, CloudStepsWithoutRecordedResourcesAreSkipped) {
  // Both resources are recorded, but for another account. acc1 must not borrow them, or a deletion
  // would reach into the wrong account.
  write_config(R"({"kv_namespace_ids":{"other":"0123abcd"},"r2_bucket_names":{"other":"media"}})");
  make_project("site");
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(false, true, true, false, false)));
  ASSERT_TRUE(answer.ok) << answer.error();
  auto steps = steps_of(answer);
  // A chosen R2 step reports first. The entry for the skipped Worker follows, which puts the KV
  // step at index 2.
  EXPECT_EQ(steps[0], (Step{"STEP3_5_R2_ASSETS_CLEANUP", true,
                            "STEP3_5_R2_ASSETS_CLEANUP_SKIPPED_NO_BUCKET"}));
  EXPECT_EQ(steps[2], (Step{"STEP3_KV_KEYS_DELETE", true, "STEP3_KV_KEYS_DELETE_SKIPPED_NO_ID"}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(RemovalTest, DeployedCopiesAreDeletedAndOtherFilesAndLinkTargetsStay) {
  make_project("site");
  const fs::path backups = project_folder("site") / "backups";
  const fs::path outside = home.root() / "outside.db";
  write_file(backups / "project_local_deployed_20240101_000000.db", "copy");
  write_file(backups / "project_local_deployed_20240101_000000.db.gz", "gz");
  write_file(backups / "notes.txt", "keep");
  write_file(project_folder("site") / "project_local_deployed_20230101_000000.db", "old");
  write_file(outside, "not ours");
  // Its name matches a deployed copy, but it is a link to a file outside the project.
  fs::create_symlink(outside, project_folder("site") / "project_local_deployed_link.db");
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(false, false, false, true, false)));
  ASSERT_TRUE(answer.ok) << answer.error();
  // The three are the .db and .db.gz in backups and the older copy directly in the project folder.
  // The link is not counted.
  EXPECT_EQ(steps_of(answer)[2], (Step{"STEP4_LOCAL_BACKUP_DB_DELETE", true,
                                       "STEP4_LOCAL_BACKUP_DB_DELETE_SUCCESS: 3"}));
  EXPECT_TRUE(fs::exists(backups / "notes.txt"));
  EXPECT_FALSE(fs::exists(backups / "project_local_deployed_20240101_000000.db"));
  EXPECT_FALSE(fs::exists(project_folder("site") / "project_local_deployed_20230101_000000.db"));
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_TRUE(fs::exists(project_folder("site") / "project_local.db"));

  // notes.txt was all that kept the folder in place. Once it is gone, the next run finds no copies
  // to delete, reports 0 and still removes the empty folder.
  fs::remove(backups / "notes.txt");
  answer = call("delete_blog_project",
                arguments("acc1", "site", options(false, false, false, true, false)));
  EXPECT_EQ(steps_of(answer)[2].detail, "STEP4_LOCAL_BACKUP_DB_DELETE_SUCCESS: 0");
  EXPECT_FALSE(fs::exists(backups));  // emptied, so removed
}

TEST_F(RemovalTest, LocalDeletionRemovesBothFoldersWithoutFollowingLinks) {
  make_project("site");
  const fs::path outside = home.root() / "elsewhere";
  write_file(outside / "precious.txt", "keep");
  // Both the project folder and the build folder get a link to the same outside folder. A removal
  // that followed either one would take precious.txt with it.
  fs::create_directory_symlink(outside, project_folder("site") / "media");
  const fs::path build = home.local() / "build_site";
  write_file(build / "index.html", "<p>");
  fs::create_directory_symlink(outside, build / "linked");

  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(false, false, false, false, true)));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(steps_of(answer).back(),
            (Step{"STEP5_LOCAL_BLOG_DATA_DELETE", true, "STEP5_LOCAL_BLOG_DATA_DELETE_SUCCESS"}));
  EXPECT_TRUE(overall(answer));
  // symlink_status looks at the path itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_folder("site"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(build)));
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep");

  // Deleting again is no failure: with both folders gone the step is reported as skipped.
  answer = call("delete_blog_project",
                arguments("acc1", "site", options(false, false, false, false, true)));
  EXPECT_EQ(steps_of(answer).back(), (Step{"STEP5_LOCAL_BLOG_DATA_DELETE", true,
                                           "STEP5_LOCAL_BLOG_DATA_DELETE_SKIPPED_NOT_EXISTS"}));
}

TEST_F(RemovalTest, AProjectFolderThatIsALinkLosesOnlyTheLink) {
  const fs::path outside = home.root() / "real_project";
  write_file(outside / "project_local.db", "db");
  fs::create_directory_symlink(outside, project_folder("site"));
  // Both local steps are on, so neither the search for deployed copies nor the folder deletion may
  // touch what lies behind the link.
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(false, false, false, true, true)));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(steps_of(answer).back().detail, "STEP5_LOCAL_BLOG_DATA_DELETE_SUCCESS");
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_folder("site"))));
  EXPECT_EQ(read_file(outside / "project_local.db"), "db");
}

TEST_F(RemovalTest, AFolderThatCannotBeRemovedIsReportedAfterTheRetry) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  make_project("site");
  const fs::path locked = project_folder("site") / "locked";
  write_file(locked / "file.txt", "x");
  // Removing a file needs write permission on the folder that holds it, so file.txt keeps
  // `locked`, and with it the project folder, from being deleted.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  auto answer = call("delete_blog_project",
                     arguments("acc1", "site", options(false, false, false, false, true)));
  // Restored before the first ASSERT, which could leave the test early and strand a folder that
  // the clean-up of the home cannot remove.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_FALSE(steps_of(answer).back().success);
  EXPECT_TRUE(steps_of(answer).back().detail.starts_with("STEP5_LOCAL_BLOG_DATA_DELETE_FAILED: "));
  EXPECT_FALSE(overall(answer));
}

TEST_F(RemovalTest, NamesAreCheckedBeforeAnythingRuns) {
  make_project("site");
  // Each case has one flaw: a name that climbs out of its folder, an account with a slash, an
  // empty account, a name the tool would read as an option, an account with a space, and an
  // options object with four switches missing.
  struct Case {
    std::string command;
    std::string arguments;
  } cases[] = {
      {"delete_blog_project",
       arguments("acc1", "../site", options(false, false, false, false, true))},
      {"delete_blog_project",
       arguments("acc/1", "site", options(true, false, false, false, false))},
      {"delete_blog_project", arguments("", "site", options(false, true, false, false, false))},
      {"delete_cloud_worker_only_command", R"({"accountId":"acc1","name":"--help"})"},
      {"delete_cloud_worker_only_command", R"({"accountId":"a b","name":"site"})"},
      {"delete_blog_project",
       R"({"accountId":"acc1","name":"site","options":{"delete_cloud_worker":true}})"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.arguments);
    EXPECT_FALSE(answer.ok) << c.arguments;
  }
  // Besides the refusal, nothing may have happened yet: no tool run, the database still there, and
  // the row still linked to acc1, so not even the disconnection began.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(fs::exists(project_folder("site") / "project_local.db"));
  EXPECT_EQ(account_of("site"), "acc1");
}

TEST_F(RemovalTest, WorkerOnlyDeletionAnswersTheToolsRefusal) {
  // The same code 10090 that a project deletion reports as skipped is an error here, as this
  // command has no report of steps and hands the tool's message back.
  struct Case {
    std::vector<FakeAnswer> answers;
    bool ok;
    std::string error;
  } cases[] = {
      {{}, true, ""},
      {{{.match = {"delete"}, .stderr_text = "code: 10090", .exit = 1}},
       false,
       "Cloud delete failed: code: 10090"},
  };
  for (const auto& c : cases) {
    forget_calls();
    answer(c.answers);
    auto answer = call("delete_cloud_worker_only_command", R"({"accountId":"acc1","name":"site"})");
    EXPECT_EQ(answer.ok, c.ok);
    if (c.ok) {
      // Success carries no data: the answer is a JSON null.
      EXPECT_TRUE(answer.value().is_null());
    } else {
      EXPECT_EQ(answer.error(), c.error);
    }
    auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].argv, (Argv{"wrangler", "delete", "--name", "site", "--force"}));
    EXPECT_EQ(made[0].account_id, "acc1");
  }
}

}  // namespace
}  // namespace quorvane::testing
