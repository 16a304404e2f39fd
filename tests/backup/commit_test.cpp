// The commit of a deployed copy as the interface runs it after each deployment:
// the whole command through the dispatcher, the project's Worker token in a
// real keyring, and the Worker's /api/backup route played by a loopback server.

#include <zlib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "backup/gzip_file.hpp"
#include "backup/local_backup.hpp"
#include "backup_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// Collects six bits per character and emits a byte as soon as eight are there. "TW" is 19 and 22,
// twelve bits in all: the upper eight give 0x4D, "M", and four wait for the next character. Old
// bits running off the top of `bits` do no harm, since only the lowest `count` still matter. The
// input must be standard base64 without line breaks.
std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the data, and the fewer than eight bits left over are dropped.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Every case runs real commits against a server in this process. `worker` is declared after the
// mutex and the answers its handler uses, so they exist before the first request and outlive the
// server. Since the handler runs beside the test, changes to the answers are made under `mutex`.
class CommitTest : public BackupTest {
 protected:
  CommitTest() {
    // Sends the command's requests to the loopback server instead of a host built from the
    // subdomain, so it must be set before the first commit.
    home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
    EXPECT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  }

  // What the Worker answers; changed by the cases.
  std::mutex mutex;
  ServedResponse upload_answer{.status = 200, .body = R"({"success":true})"};
  ServedResponse listing_answer{.status = 200, .body = "[]"};
  std::map<std::string, long> deletion_status;  // by the query's timestamp; 200 otherwise

  LoopbackHttpServer worker{[this](const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    if (request.method == "POST") return upload_answer;
    if (request.method == "GET") return listing_answer;
    // Any method other than POST and GET is taken as a deletion. The 10 is the length of
    // "timestamp=", and everything behind it is used, so the timestamp has to be the last
    // parameter: "project_id=42&timestamp=20250101_120000" gives "20250101_120000".
    const std::string timestamp = request.query.substr(request.query.find("timestamp=") + 10);
    auto status = deletion_status.find(timestamp);
    return ServedResponse{.status = status == deletion_status.end() ? 200 : status->second};
  }};

  // Covers the whole test so far, not just the last commit; cases that look at one commit remember
  // the count from before it.
  std::vector<ReceivedRequest> requests_of(const std::string& method) {
    std::vector<ReceivedRequest> found;
    for (auto& request : worker.requests())
      if (request.method == method) found.push_back(std::move(request));
    return found;
  }

  // The default 42 differs from the 7 stored in the project row, so a request that carries 42
  // shows that the id came from the arguments.
  Answer commit(std::int64_t project_id = 42) {
    return call("commit_deployed_db_command", R"({"name":"site","subdomain":"sub","projectId":)" +
                                                  std::to_string(project_id) + "}");
  }

  // The commit's standard output lines.
  std::vector<std::string> commit_lines(Answer& answer, std::int64_t project_id = 42) {
    ::testing::internal::CaptureStdout();
    // Nothing between the two capture calls returns early, as call() uses only EXPECT checks. The
    // capture is therefore always closed, which matters because gtest allows one at a time.
    answer = commit(project_id);
    const std::string output = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < output.size();) {
      std::size_t end = output.find('\n', start);
      // A last line without a line end still counts; `start` then moves past the end and the loop
      // stops.
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      // Other output of the program is left out, so tests can compare the whole list and its
      // order.
      if (line.starts_with("[LOCAL_BACKUP]") || line.starts_with("[KV_BACKUP_CLEANUP]"))
        lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // Oldest first, because file_names sorts. The ending ".db" does not match ".db.gz", so plain and
  // compressed copies are counted apart.
  std::vector<std::string> copies(const std::string& ending) {
    std::vector<std::string> names;
    for (const auto& name : file_names(backups()))
      if (name.starts_with(prefix) && name.ends_with(ending)) names.push_back(name);
    return names;
  }

  // Skips the 23 characters of `prefix` and takes the 15 of a stamp such as "20240101_000000"; the
  // ending does not matter.
  static std::string timestamp_of(const std::string& name) { return name.substr(23, 15); }

  void set_listing(long status, std::string body) {
    std::lock_guard lock(mutex);
    listing_answer = ServedResponse{.status = status, .body = std::move(body)};
  }
};

// There is no earlier copy to compress or send at the first commit, so the cloud sees a listing
// and no upload.
TEST_F(CommitTest, FirstCommitCreatesTheFolderAndOnePlainCopy) {
  Answer answer;
  const auto lines = commit_lines(answer);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(copies(".db").size(), 1u);
  EXPECT_TRUE(copies(".db.gz").empty());
  EXPECT_TRUE(requests_of("POST").empty());
  // Comparing the complete list also proves that no upload line was printed.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[KV_BACKUP_CLEANUP] Found 0 backup generation(s) in Cloud KV.",
                       "[KV_BACKUP_CLEANUP] Backup count is within limit (<= 10). No cleanup "
                       "required."}));
  const auto listings = requests_of("GET");
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0].target, "/api/backup?project_id=42");
  EXPECT_EQ(listings[0].header("authorization"), "Bearer worker-token");
}

TEST_F(CommitTest, CommitsInOneSecondGetDistinctNamesAndTheEarlierCopyIsUploaded) {
  exec(database(), "INSERT INTO articles (id, slug, title) VALUES (1, 'first', 'First')");
  ASSERT_TRUE(commit().ok);
  const std::string first = copies(".db").at(0);
  // Read now, because the next commit replaces this plain file with its compressed form.
  const std::string first_bytes = read_bytes(backups() / first);
  exec(database(), "UPDATE articles SET slug = 'second'");

  Answer answer;
  const auto lines = commit_lines(answer);
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_TRUE(commit().ok);  // a third one, still within the same second or the next

  const auto compressed = copies(".db.gz");
  const auto plain = copies(".db");
  // Three commits leave two compressed copies and one plain one: each commit compresses its
  // predecessor's copy and then writes its own.
  ASSERT_EQ(compressed.size(), 2u);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(compressed[0], first + ".gz");
  // Were the timestamps equal, ".db" would sort before ".db.gz" and this would fail, so it also
  // proves that the names are distinct.
  EXPECT_LT(compressed[1], plain[0]);  // the newest copy keeps the greatest name
  EXPECT_LT(timestamp_of(compressed[0]), timestamp_of(compressed[1]));
  EXPECT_EQ(column(backups() / plain[0], "SELECT slug FROM articles"), "second");
  EXPECT_EQ(lines.at(0),
            "[LOCAL_BACKUP] Successfully uploaded backup to KV. Timestamp: " + timestamp_of(first));

  const auto uploads = requests_of("POST");
  // Two uploads for three commits, since the newest copy is sent only by the commit after it.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].target, "/api/backup");
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer worker-token");
  EXPECT_EQ(uploads[0].header("content-type"), "application/json");
  const json::Value body = json::parse(uploads[0].body).value();
  // Together with the next check this pins the order of the keys in the body as well as their
  // values.
  EXPECT_TRUE(uploads[0].body.starts_with(R"({"data":")"));
  EXPECT_NE(
      uploads[0].body.find(R"(","project_id":42,"timestamp":")" + timestamp_of(first) + R"("})"),
      std::string::npos);
  // Followed through every layer: the decoded text must equal the compressed file on disk, and
  // that must unpack to the bytes the first plain copy had.
  const std::string sent = base64_decode(body.find("data")->as_string());
  EXPECT_EQ(sent, read_bytes(backups() / compressed[0]));
  write_bytes(home.root() / "sent.gz", sent);
  ASSERT_TRUE(backup::gunzip_file(home.root() / "sent.gz", home.root() / "sent.db"));
  EXPECT_EQ(read_bytes(home.root() / "sent.db"), first_bytes);
}

TEST_F(CommitTest, ARefusedUploadStillLeavesTheNewCopyAndIsReported) {
  ASSERT_TRUE(commit().ok);
  const std::string first = copies(".db").at(0);
  // Without a stored token the request is still made, only without an authorization header, as
  // checked below.
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry("site")));
  {
    std::lock_guard lock(mutex);
    upload_answer = ServedResponse{.status = 401, .body = R"({"error":"Unauthorized"})"};
  }
  const std::size_t listings_before = requests_of("GET").size();

  const Answer answer = commit();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Failed to upload backup to KV. Timestamp: " + timestamp_of(first) +
                                ". Error: KV upload failed: 401 Unauthorized");
  EXPECT_FALSE(requests_of("POST").at(0).header("authorization").has_value());
  // Compression does not depend on the upload, so the refused generation is kept here for the next
  // attempt.
  EXPECT_EQ(copies(".db.gz"), std::vector<std::string>{first + ".gz"});
  const auto plain = copies(".db");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_GT(plain[0], first);                                 // the deployment is still recorded
  EXPECT_EQ(requests_of("GET").size(), listings_before + 1);  // the prunings still run

  // The next commit sends the generation that never arrived, then the newer one.
  {
    std::lock_guard lock(mutex);
    upload_answer = ServedResponse{.status = 200};
  }
  ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  ASSERT_TRUE(commit().ok);
  const auto uploads = requests_of("POST");
  // One refused upload, the same generation again, then the copy written by the commit that
  // failed.
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_NE(uploads[1].body.find(timestamp_of(first)), std::string::npos);
  EXPECT_NE(uploads[2].body.find(timestamp_of(plain[0])), std::string::npos);
  ASSERT_TRUE(commit().ok);  // nothing is sent twice
  // Only the copy of the commit before was still due, so the count rises from 3 to 4.
  EXPECT_EQ(requests_of("POST").size(), 4u);
}

TEST_F(CommitTest, RepeatedFailedUploadsKeepAtMostTenCompressedCopies) {
  // Earlier copies as a long-lived project has them, each still to be sent.
  for (int day = 1; day <= 9; ++day) {
    // Days 01 to 09 give nine compressed copies, each with an empty `unsent_` file of the same
    // stamp that marks it as still to be sent.
    const std::string stamp = fmt::format("202401{:02}_000000", day);
    write_bytes(backups() / copy_name(stamp, ".db.gz"), "gz");
    write_bytes(backups() / ("unsent_" + stamp), "");
  }
  {
    std::lock_guard lock(mutex);
    upload_answer = ServedResponse{.status = 500};
  }
  EXPECT_FALSE(commit().ok);  // the first marked copy is refused; the plain copy is written
  struct Step {
    std::size_t compressed;
    std::size_t unsent;
  };
  // Each failing commit compresses one more copy; the folder stays at ten.
  const std::vector<Step> steps = {{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}};
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const Answer answer = commit();
    EXPECT_FALSE(answer.ok) << index;
    EXPECT_EQ(copies(".db.gz").size(), steps[index].compressed) << index;
    std::size_t unsent = 0;
    // A true comparison adds 1, so this counts the marks.
    for (const auto& name : file_names(backups())) unsent += name.starts_with("unsent_");
    EXPECT_EQ(unsent, steps[index].unsent) << index;
    EXPECT_EQ(copies(".db").size(), 1u) << index;
  }
  // Once the Worker accepts again, the ten kept copies are sent, oldest first.
  {
    std::lock_guard lock(mutex);
    upload_answer = ServedResponse{.status = 200};
  }
  const std::size_t before = requests_of("POST").size();
  ASSERT_TRUE(commit().ok);
  // Ten uploads and not eleven, although this commit also compresses the waiting plain copy: the
  // oldest is dropped before the sending.
  EXPECT_EQ(requests_of("POST").size(), before + 10);
  for (const auto& name : file_names(backups())) EXPECT_FALSE(name.starts_with("unsent_")) << name;
}

TEST_F(CommitTest, ACopyTooLargeForTheCloudIsRefusedOnceBeforeAnyUpload) {
  // Bytes that do not compress: their base64 text is above the 25 MiB limit.
  std::string noise(20 * 1024 * 1024, '\0');
  // Base64 makes four characters of three bytes, so 20 MiB become about 26.7 MiB. The fixed seed
  // gives the same bytes in every run; it must not be zero, since the shifts and XORs would then
  // yield only zeros, which compress to almost nothing.
  std::uint64_t state = 88172645463325252ull;
  for (char& byte : noise) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  // Stored as the plain copy of an earlier commit, so the next commit takes it as the one to
  // compress and send.
  write_bytes(backups() / copy_name("20240101_000000", ".db"), noise);
  noise.clear();
  const Answer answer = commit();
  EXPECT_FALSE(answer.ok);
  // Only the opening is compared, as the size that follows depends on the compression.
  EXPECT_TRUE(
      answer.error().starts_with("ERR_BACKUP_TOO_LARGE_FOR_CLOUD: the backup "
                                 "20240101_000000 needs "))
      << answer.error();
  EXPECT_TRUE(requests_of("POST").empty());
  EXPECT_EQ(copies(".db.gz").size(), 1u);  // kept on this computer
  // The new copy is written in spite of the reported error.
  EXPECT_EQ(copies(".db").size(), 1u);
  EXPECT_TRUE(commit().ok);                   // the refusal is not repeated at every later commit
  // The oversized generation is not tried again, so the single upload belongs to the commit that
  // reported it.
  EXPECT_EQ(requests_of("POST").size(), 1u);  // only the copy of the first commit
}

TEST_F(CommitTest, AnUnreachableWorkerFailsTheUploadWithTheClientsText) {
  // Leaves a plain copy behind, without which the second commit would have nothing to upload and
  // could not fail.
  ASSERT_TRUE(commit().ok);
  // Nothing is expected to listen on port 1 of this computer, so connecting fails at once instead
  // of timing out.
  home.env().set("QUORVANE_WORKER_ORIGIN", "http://127.0.0.1:1");
  const Answer answer = commit();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with("Failed to upload backup to KV. Timestamp: "))
      << answer.error();
  // The same state as after a refusal by the Worker: the new copy is recorded and the old one is
  // kept compressed.
  EXPECT_EQ(copies(".db").size(), 1u);
  EXPECT_EQ(copies(".db.gz").size(), 1u);
}

TEST_F(CommitTest, CloudGenerationsArePrunedToTheTenNewest) {
  // Builds a JSON list from the highest day down, so listing(12) starts with "20250112_120000" and
  // ends with "20250101_120000".
  auto listing = [](int count) {
    std::string body = "[";
    for (int index = count; index >= 1; --index)  // not in order: the command sorts
      body += fmt::format("{}\"202501{:02}_120000\"", index == count ? "" : ",", index);
    return body + "]";
  };
  struct Case {
    std::string body;
    long status;
    std::map<std::string, long> refused;
    std::vector<std::string> deleted_queries;
    std::string last_line;
  };
  // Twelve generations are two above the limit, so the two oldest go, oldest first. In the second
  // case the first deletion is refused; the next is still tried, and only the successful one is
  // counted. The last two answers hold entries that are no strings, or no list at all, and lead to
  // no deletion.
  const std::vector<Case> cases = {
      {listing(12),
       200,
       {},
       {"project_id=42&timestamp=20250101_120000", "project_id=42&timestamp=20250102_120000"},
       "[KV_BACKUP_CLEANUP] Cleanup completed. Successfully deleted 2 obsolete generation(s)."},
      {listing(12),
       200,
       {{"20250101_120000", 500}},
       {"project_id=42&timestamp=20250101_120000", "project_id=42&timestamp=20250102_120000"},
       "[KV_BACKUP_CLEANUP] Cleanup completed. Successfully deleted 1 obsolete generation(s)."},
      {listing(10),
       200,
       {},
       {},
       "[KV_BACKUP_CLEANUP] Backup count is within limit (<= 10). No cleanup required."},
      {R"(["a","b",3,null])",
       200,
       {},
       {},
       "[KV_BACKUP_CLEANUP] Backup count is within limit (<= 10). No cleanup required."},
      {R"({"not":"a list"})",
       200,
       {},
       {},
       "[KV_BACKUP_CLEANUP] Backup count is within limit (<= 10). No cleanup required."},
  };
  // The cases share one project, so from the second on each commit also uploads the copy before
  // it. That is why only the last line and the new deletions are compared.
  for (const Case& test : cases) {
    set_listing(test.status, test.body);
    {
      std::lock_guard lock(mutex);
      deletion_status = test.refused;
    }
    const std::size_t before = requests_of("DELETE").size();
    Answer answer;
    const auto lines = commit_lines(answer);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(lines.back(), test.last_line) << test.body;
    std::vector<std::string> queries;
    const auto deletions = requests_of("DELETE");
    // Starts at the count from before this commit, since the server keeps the requests of earlier
    // cases too.
    for (std::size_t index = before; index < deletions.size(); ++index)
      queries.push_back(deletions[index].query);
    EXPECT_EQ(queries, test.deleted_queries) << test.body;
    if (!test.refused.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "[KV_BACKUP_CLEANUP] [WARNING] Failed to delete obsolete backup from KV. "
                          "Timestamp: 20250101_120000. Error: KV Delete failed: 500 Internal "
                          "Server Error"),
                lines.end());
    }
  }
}

// Pruning the cloud is secondary: whatever happens to the listing, the commit itself succeeds.
TEST_F(CommitTest, AFailedListingIsOnlyReported) {
  set_listing(500, "boom");
  Answer answer;
  auto lines = commit_lines(answer);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(lines.at(0),
            "[KV_BACKUP_CLEANUP] [ERROR] API request failed. Status=500 Internal "
            "Server Error, Body=boom");
  // After the error the cleanup goes on with an empty list, so nothing can be deleted on the
  // strength of a failed answer.
  EXPECT_EQ(lines.at(1), "[KV_BACKUP_CLEANUP] Found 0 backup generation(s) in Cloud KV.");

  // A listing that does not answer within its 5 seconds.
  {
    std::lock_guard lock(mutex);
    // Eight seconds leave a clear margin over the limit, so a slow machine does not change the
    // result.
    listing_answer = ServedResponse{.status = 200, .body = "[]", .stall = std::chrono::seconds(8)};
  }
  lines = commit_lines(answer);
  ASSERT_TRUE(answer.ok) << answer.error();
  // The upload, the error, the count of zero and the message that no cleanup is required.
  ASSERT_EQ(lines.size(), 4u);  // the upload of the first copy comes first
  EXPECT_EQ(lines.at(1), "[KV_BACKUP_CLEANUP] [ERROR] Failed to connect to server URL: " +
                             worker.origin() + "/api/backup?project_id=42");
  EXPECT_TRUE(requests_of("DELETE").empty());
}

TEST_F(CommitTest, LocalCompressedCopiesArePrunedToTheTenNewest) {
  for (int day = 1; day <= 11; ++day)
    write_bytes(backups() / copy_name(fmt::format("202401{:02}_000000", day), ".db.gz"), "gz");
  // Neither file is a copy made by a commit: the first lacks the prefix, and the second has a
  // different one with a date older than all the rest. Both must survive the pruning.
  write_bytes(backups() / "notes.db", "x");
  write_bytes(backups() / "other_prefix_20230101_000000.db.gz", "x");
  ASSERT_TRUE(commit().ok);
  const auto compressed = copies(".db.gz");
  ASSERT_EQ(compressed.size(), 10u);
  // Eleven copies are one too many, so the first of January goes. This commit adds no compressed
  // copy, as there was no plain one to compress.
  EXPECT_EQ(compressed.front(), copy_name("20240102_000000", ".db.gz"));
  EXPECT_TRUE(fs::exists(backups() / "notes.db"));
  EXPECT_TRUE(fs::exists(backups() / "other_prefix_20230101_000000.db.gz"));
  // The files have no `unsent_` mark beside them, and no plain copy existed before this commit, so
  // nothing was due to be sent.
  EXPECT_TRUE(requests_of("POST").empty());  // compressed copies are never uploaded
}

TEST_F(CommitTest, WithoutADatabaseNoCopyIsMadeButThePruningsRun) {
  for (int day = 1; day <= 11; ++day)
    write_bytes(backups() / copy_name(fmt::format("202401{:02}_000000", day), ".db.gz"), "gz");
  // The earlier copies stay, so the commit has something to prune while it has nothing to copy.
  fs::remove(database());
  ASSERT_TRUE(commit().ok);
  EXPECT_TRUE(copies(".db").empty());
  EXPECT_EQ(copies(".db.gz").size(), 10u);
  // The cloud is still asked for its list, so both prunings ran and not just the local one.
  EXPECT_EQ(requests_of("GET").size(), 1u);
}

// A publish reads the site for its build, then deploys for seconds; saves made
// meanwhile must stay changes against the record, or the next review would
// call the site up to date while the edge lacks them.
TEST_F(CommitTest, TheRecordIsWhatTheBuildReadNotWhatWasSavedSince) {
  // The doubled braces are fmt's way of writing single ones. Article 1 gets the slug "s1", so
  // saving id 1 again changes that article instead of adding another.
  const auto save = [&](int id, const std::string& title) {
    const Answer saved = call(
        "save_article_and_assets_api",
        fmt::format(R"({{"projectName":"site","article":{{"id":{},"slug":"s{}","title":"{}",)"
                    R"("content":"<p>x</p>","article_type":1,"date":"2024-03-05","status":1}}}})",
                    id, id, title));
    ASSERT_TRUE(saved.ok) << saved.error();
  };
  save(1, "One");
  save(2, "Two");
  const Answer built =
      call("get_project_build_data_api", R"({"projectName":"site","forPublish":true})");
  ASSERT_TRUE(built.ok) << built.error();
  ASSERT_EQ(built.value().find("articles")->as_array().size(), 2u);
  // Saved while the publish deploys: a change, a new post and a deletion.
  save(1, "One, corrected");
  save(3, "Three");
  // Deleted directly in the database, so the article is missing there while the copy from the
  // build still has it.
  exec(database(), "DELETE FROM articles WHERE id = 2");
  const Answer committed =
      call("commit_deployed_db_command",
           R"({"name":"site","subdomain":"sub","projectId":42,"builtCopy":true})");
  ASSERT_TRUE(committed.ok) << committed.error();
  const auto plain = copies(".db");
  ASSERT_EQ(plain.size(), 1u);
  // The titles as the build read them: neither the correction, the third post nor the deletion has
  // reached the record.
  EXPECT_EQ(column(backups() / plain[0], "SELECT title FROM articles ORDER BY id"), "One,Two");
  // The commit uses the built copy up, which is what makes the second commit below fail.
  EXPECT_FALSE(fs::exists(backups() / std::string(backup::built_copy_file)));

  const Answer review = call("compare_deployed_db_command", R"({"name":"site"})");
  ASSERT_TRUE(review.ok) << review.error();
  std::vector<std::string> listed;
  const json::Value report = review.value();
  // New posts are listed under "changed" too; only the reason tells them apart, so both texts go
  // into the comparison.
  for (const char* list : {"changed", "deleted"})
    for (const auto& entry : report.find(list)->as_array())
      listed.push_back(entry.find("id")->as_number().text() + " " +
                       entry.find("reason")->as_string());
  // Each of the three later saves shows up once, so none of them was swallowed by the commit.
  EXPECT_EQ(listed, (std::vector<std::string>{"1 changed", "3 new", "2 deleted"})) << review.json;

  // The built copy is recorded once: a second commit without a build refuses,
  // leaving the record as it was, rather than record the database as it is now.
  const Answer again = call("commit_deployed_db_command",
                            R"({"name":"site","subdomain":"sub","projectId":42,"builtCopy":true})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error(), "ERR_BUILT_COPY_MISSING");
  // Still the one copy from the first commit, so the refusal came before anything was written.
  EXPECT_EQ(copies(".db").size(), 1u);
}

TEST_F(CommitTest, ASubdomainThatIsNoHostLabelNeverCarriesTheToken) {
  // Leaves a copy that the next commit would have to send. Without it, the missing upload below
  // would prove nothing.
  ASSERT_TRUE(commit().ok);
  // The dot, slash and question mark cannot occur in a single host label; placed in an address,
  // they would end the host name early and change where the request goes.
  const Answer answer = call("commit_deployed_db_command",
                             R"({"name":"site","subdomain":"evil.example/x?","projectId":42})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("not a host name label"), std::string::npos) << answer.error();
  EXPECT_TRUE(requests_of("POST").empty());
  // Here the subdomain is valid, so the failure comes from the project name, which would lead out
  // of its folder.
  EXPECT_FALSE(
      call("commit_deployed_db_command", R"({"name":"../x","subdomain":"sub","projectId":42})").ok);
}

}  // namespace
}  // namespace quorvane::testing
