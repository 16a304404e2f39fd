// The local storage audit over a temporary account folder, with the real
// credential store (a keyring of the test's own) and a loopback Worker.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dispatch/command_harness.hpp"
#include "config/config.hpp"
#include "fakes/loopback_http_server.hpp"
#include "file_assets/storage_audit.hpp"
#include "platform/secrets/secrets.hpp"
#include "storage/connection.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Checks how byte counts become text and what get_local_storage_audit_api reports for the project
// folders of an account. The fixture builds those folders under a temporary home, and audit() runs
// the command and unpacks its JSON into StorageSummary records. The cloud backup count comes from
// a loopback Worker reached through QUORVANE_WORKER_ORIGIN. It needs a project id in the database,
// an account subdomain and a stored token, so tests supply or withhold these one at a time.
TEST(SizeText, UnitsAndRounding) {
  // Units step by 1024, with one decimal for KB and two for MB and GB. The unit is picked before
  // rounding: 1,048,575 bytes is just under 1 MB, so it stays in KB and rounds up to "1024.0 KB".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: an exact half goes to the even digit
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.00 MB"},
      {1'073'741'823, "1024.00 MB"},
      {1'073'741'824, "1.00 GB"},
      {5'368'709'120, "5.00 GB"},
      {1'887'436'800, "1.76 GB"},  // 1.7578125
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(file_assets::size_text(bytes), text) << bytes;
}

class StorageAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command reads it. It also makes acc1 the selected account.
    std::ofstream(home.roaming() / "config.json")
        << R"({"access_token":"","selected_account_id":"acc1"})";
    account = home.roaming() / "acc1";
    fs::create_directories(account);
  }

  // Returns the folder, so calls can be nested in write() or database(). An existing folder is
  // accepted.
  fs::path project(const std::string& folder_name) {
    fs::path folder = account / folder_name;
    fs::create_directories(folder);
    return folder;
  }
  static void write(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  // A database whose projects table holds `project_id` (NULL when none).
  static void database(const fs::path& folder, std::optional<std::int64_t> project_id) {
    auto db = storage::Connection::open(folder / "project_local.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("CREATE TABLE projects (name TEXT, project_id INTEGER)"));
    auto insert = db->prepare("INSERT INTO projects VALUES ('p', ?1)").value();
    ASSERT_TRUE(insert.bind(1, project_id));
    ASSERT_TRUE(insert.run());
  }
  void with_subdomain(const std::string& subdomain) {
    records::AccountConfig config;
    // The other fields keep their defaults, so each call saves a record that carries the subdomain
    // alone.
    config.subdomain = subdomain;
    ASSERT_TRUE(config::save_account_config(config));
  }
  static void with_token(const std::string& project_name) {
    // The entry is built from the name without the "blog_" prefix: the token for "site" belongs to
    // the folder blog_site.
    ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry(project_name), "secret-1"));
  }

  std::vector<records::StorageSummary> audit(const std::string& account_id = "acc1") {
    // The id is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
    Answer answer =
        call_command("get_local_storage_audit_api", R"({"accountId":")" + account_id + R"("})");
    EXPECT_TRUE(answer.ok) << answer.json;
    std::vector<records::StorageSummary> lines;
    for (const auto& item : answer.value().as_array()) {
      records::StorageSummary line;
      line.name = item.find("name")->as_string();
      line.db_exists = item.find("db_exists")->as_bool();
      line.db_size_formatted = item.find("db_size_formatted")->as_string();
      // The results of find and as_u64 are dereferenced directly, so each item must carry these
      // keys and its counts must be non-negative integers.
      line.backup_count =
          static_cast<std::uint32_t>(*item.find("backup_count")->as_number().as_u64());
      line.backup_size_formatted = item.find("backup_size_formatted")->as_string();
      line.kv_backup_count =
          static_cast<std::uint32_t>(*item.find("kv_backup_count")->as_number().as_u64());
      line.media_count =
          static_cast<std::uint32_t>(*item.find("media_count")->as_number().as_u64());
      line.media_size_formatted = item.find("media_size_formatted")->as_string();
      line.total_size_bytes = *item.find("total_size_bytes")->as_number().as_u64();
      line.total_size_formatted = item.find("total_size_formatted")->as_string();
      lines.push_back(std::move(line));
    }
    return lines;
  }

  TempHome home;
  fs::path account;
};

TEST_F(StorageAuditTest, WhichFoldersAreProjectsAndWhatALineHolds) {
  EXPECT_TRUE(audit().empty()) << "an account without projects";

  // The prefix is doubled on purpose: the reported name is "news", so both copies are stripped.
  const fs::path news = project("blog_blog_news");
  write(news / "backups" / "project_local_deployed_20260101.db", 1000);
  write(news / "backups" / "project_local_deployed_20260102.db.gz", 500);
  // Inside backups but not counted as one; its 7 bytes still go into the folder's total.
  write(news / "backups" / "notes.txt", 7);
  // A folder, so it adds no backup although its name begins like one.
  fs::create_directories(news / "backups" / "project_local_deployed_folder");
  write(news / "assets" / "media" / "a.webp", 2048);
  write(news / "assets" / "media" / "nested" / "b.png", 1024);
  write(news / "settings.json", 100);
  // This and the next three entries give no line: an empty name, the demo page, a prefix in the
  // wrong case, and a plain file instead of a folder.
  project("blog_");
  project("blog_demo_page");
  project("Blog_x");
  write(account / "blog_notes", 10);

  const auto lines = audit();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line.name, "news");
  EXPECT_FALSE(line.db_exists);
  EXPECT_EQ(line.db_size_formatted, "0 B");
  EXPECT_EQ(line.backup_count, 2u);
  // 1000 + 500 = 1500 bytes, which is 1.46 KB and shows as 1.5.
  EXPECT_EQ(line.backup_size_formatted, "1.5 KB");
  // Media is counted through subfolders, so nested/b.png is included: 2048 + 1024 = 3072 bytes, or
  // 3.0 KB.
  EXPECT_EQ(line.media_count, 2u);
  EXPECT_EQ(line.media_size_formatted, "3.0 KB");
  EXPECT_EQ(line.total_size_bytes, 1000u + 500 + 7 + 2048 + 1024 + 100);
  EXPECT_EQ(line.kv_backup_count, 0u);
}

TEST_F(StorageAuditTest, LargestFirstEqualTotalsInListingOrderAndTheSelectedAccountOnly) {
  write(project("blog_small") / "f", 10);
  write(project("blog_big") / "f", 5000);
  write(project("blog_twin-a") / "f", 300);
  write(project("blog_twin-b") / "f", 300);
  write(home.roaming() / "other" / "blog_elsewhere" / "f", 99999);

  // Directory iteration has no specified order, so the expected order of the two equal totals is
  // read from the folder itself instead of being written down. substr(5) cuts off "blog_".
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(account)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("blog_twin")) listing.push_back(name.substr(5));
  }
  // The argument names another account that has a far larger project, yet the four lines are those
  // of the selected acc1.
  const auto lines = audit("other");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "big");
  EXPECT_EQ(lines[0].total_size_formatted, "4.9 KB");
  EXPECT_EQ((std::vector<std::string>{lines[1].name, lines[2].name}), listing);
  EXPECT_EQ(lines[3].name, "small");
}

TEST_F(StorageAuditTest, CloudBackupsAreCountedFromTheWorkersAnswer) {
  // The count is the length of a 200 answer that is an array of strings alone. A 500 with a valid
  // list gives 0, and a single number among the strings voids the whole count.
  struct Case {
    const char* name;
    fakes::ServedResponse response;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"three timestamps",
       {.status = 200, .body = R"(["2026-01-01","2026-01-02","2026-01-03"])"},
       3},
      {"refused", {.status = 401, .body = "[]"}, 0},
      {"failed", {.status = 500, .body = R"(["a"])"}, 0},
      {"an object", {.status = 200, .body = R"({"backups":["a"]})"}, 0},
      {"not only strings", {.status = 200, .body = R"(["a", 1])"}, 0},
      {"not JSON", {.status = 200, .body = "<html>"}, 0},
  };
  // The server's handler captures this by reference, so it is declared first, to outlive the
  // server, and is set before each audit.
  std::optional<fakes::ServedResponse> next;
  fakes::LoopbackHttpServer worker(
      [&](const fakes::ReceivedRequest&) { return next.value_or(fakes::ServedResponse{}); });
  home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
  with_subdomain("team");
  with_token("site");
  const fs::path site = project("blog_site");
  database(site, 77);

  for (const auto& test : cases) {
    next = test.response;
    const auto lines = audit();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kv_backup_count, test.expected) << test.name;
    EXPECT_TRUE(lines[0].db_exists) << test.name;
  }
  const auto requests = worker.requests();
  // One request per case shows that each audit really asked the Worker, so the zeros come from its
  // answers and not from a skipped call.
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].target, "/api/backup?project_id=77");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret-1");
}

TEST_F(StorageAuditTest, NothingIsAskedWithoutAnIdASubdomainOrAToken) {
  // Would report one backup to anyone who asks, so a request that slips through shows up in the
  // count as well as in the request list.
  fakes::LoopbackHttpServer worker([](const fakes::ReceivedRequest&) {
    return fakes::ServedResponse{.status = 200, .body = R"(["a"])"};
  });
  home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
  // The three projects each lack one thing: this one has a token but a NULL id, the next an id but
  // no token, the last a token but no database.
  database(project("blog_no-id"), std::nullopt);
  with_token("no-id");
  database(project("blog_no-token"), 5);
  project("blog_no-database");
  with_token("no-database");

  for (const auto& line : audit()) EXPECT_EQ(line.kv_backup_count, 0u) << line.name;
  EXPECT_TRUE(worker.requests().empty()) << "no subdomain yet";

  with_subdomain("team");
  for (const auto& line : audit()) EXPECT_EQ(line.kv_backup_count, 0u) << line.name;
  EXPECT_TRUE(worker.requests().empty()) << "no id, no token, no database";

  // blog_ready has both id and token, so the malformed subdomain is the one thing left to stop the
  // request.
  with_subdomain("evil.example.com/x?");
  database(project("blog_ready"), 9);
  with_token("ready");
  for (const auto& line : audit()) EXPECT_EQ(line.kv_backup_count, 0u) << line.name;
  EXPECT_TRUE(worker.requests().empty()) << "a subdomain that is no host label";

  with_subdomain("team");
  // With a valid subdomain restored, this project would now be asked about and spoil the empty
  // request list.
  fs::remove_all(account / "blog_ready");
  database(project("blog_evil.example.com"), 3);
  with_token("evil.example.com");
  for (const auto& line : audit()) EXPECT_EQ(line.kv_backup_count, 0u) << line.name;
  EXPECT_TRUE(worker.requests().empty()) << "a folder name that is no project name";
}

TEST_F(StorageAuditTest, AWorkerThatDoesNotAnswerCostsThreeSecondsAndNothingElse) {
  fakes::LoopbackHttpServer worker([](const fakes::ReceivedRequest&) {
    // The stall is longer than the bound checked below. A wait under 4.5 seconds therefore cannot
    // have ended with the Worker's answer, and the bound leaves room above the three-second
    // time-out for a slow machine.
    return fakes::ServedResponse{
        .status = 200, .body = R"(["a"])", .stall = std::chrono::milliseconds(5000)};
  });
  home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
  with_subdomain("team");
  with_token("slow");
  const fs::path slow = project("blog_slow");
  database(slow, 1);
  write(slow / "assets" / "media" / "a.png", 10);

  // The steady clock is not moved by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  const auto lines = audit();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kv_backup_count, 0u);
  EXPECT_EQ(lines[0].media_count, 1u) << "the rest of the line is complete";
  EXPECT_LT(waited, std::chrono::milliseconds(4500)) << "the time-out ended the wait";
}

}  // namespace
}  // namespace quorvane::testing
