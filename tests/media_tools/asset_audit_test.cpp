// The audit and the repair as the interface runs them: whole commands through
// the dispatcher, the project's Worker token in a real keyring, and the
// Worker's asset list served on loopback from what the build folder holds.

#include <gtest/gtest.h>

#include <set>

#include "config/config.hpp"
#include "fakes/loopback_http_server.hpp"
#include "media_tools/media_tools_fixture.hpp"
#include "platform/secrets/secrets.hpp"
#include "storage/template_store_schema.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// Drives the asset audit and the repair through their commands and compares the reports, rows,
// files and progress steps they leave. The fixture sets up a project delivered from R2, its token,
// one block type and a loopback Worker that answers from the build folder's content at that
// moment. Most tests store originals, insert references by SQL, audit, and then hand the report to
// the repair or check it line by line. The Worker's list is made from file names alone, so a
// damaged file still counts as registered there.
class AssetAuditTest : public MediaToolsTest {
 protected:
  // The member worker is declared further down, yet it already exists here, because members are
  // built before the constructor's body runs. The checks are EXPECT, since a fatal ASSERT cannot
  // return from a constructor.
  AssetAuditTest() {
    home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
    EXPECT_TRUE(secrets::set_secure_key(secrets::project_token_entry(project), "worker-token"));
    // Delivered from R2: the Worker holds the image index the audit compares.
    EXPECT_TRUE(config::save_project_storage_config(project, "r2_custom", "kv"));
    make_block_type("gallery", "Gallery");
  }

  // The deployed Worker knows every variant the build folder holds.
  LoopbackHttpServer worker{[this](const ReceivedRequest&) {
    // The JSON array is put together by hand: once the text is longer than its opening bracket, an
    // element is already there and a comma is due.
    std::string body = "[";
    for (const std::string& name : file_names(build_media_folder())) {
      if (!name.ends_with(".webp")) continue;
      if (body.size() > 1) body += ",";
      // Cuts the five characters of ".webp", so a file x_large.webp is listed as x_large.
      body += R"({"file_name":")" + name.substr(0, name.size() - 5) + R"("})";
    }
    // The bracket is closed only here, so a build folder without variants is answered with "[]".
    return ServedResponse{.status = 200, .body = body + "]"};
  }};

  // Block types live in the shared global_assets.db and not in the project's database, so the
  // tables are made there before the row goes in. An ASSERT that fails ends only this helper, not
  // the test that called it.
  void make_block_type(const std::string& id, const std::string& name) {
    auto global = storage::Connection::open(home.roaming() / "global_assets.db").value();
    ASSERT_TRUE(storage::create_template_store_tables(global));
    auto insert = global
                      .prepare(
                          "INSERT INTO block_types (id, name, html_template, block_group, "
                          "allowed_area) VALUES (?1, ?2, '', 'design', 'any')")
                      .value();
    ASSERT_TRUE(insert.bind_all(id, name));
    ASSERT_TRUE(insert.run());
  }

  // Every entry not fully in order, as "list hash size db file d1".
  static std::vector<std::string> problems(const json::Value& report) {
    // The lists are read in a fixed order and the entries in report order, so a comparison with a
    // vector checks the order as well.
    std::vector<std::string> out;
    for (const char* list : {"body_images", "block_images", "bg_images", "favicon"}) {
      for (const json::Value& entry : report.find(list)->as_array()) {
        const std::string db = entry.find("db_status")->as_string();
        const std::string file = entry.find("file_status")->as_string();
        const std::string d1 = entry.find("d1_status")->as_string();
        // All three places must agree. An entry whose d1_status is "not_used" would therefore be
        // listed too, which makes this helper fit only for projects with a Worker index.
        if (db == "registered" && file == "exists" && d1 == "registered") continue;
        out.push_back(std::string(list) + " " + entry.find("hash")->as_string() + " " +
                      entry.find("size_label")->as_string() + " " + db + " " + file + " " + d1);
      }
    }
    return out;
  }

  // One line for each entry of a list: the first four characters of the hash, the size label, the
  // source's id as JSON and its title, for example "ABCD original 6 Upper". Entries in good order
  // are included, unlike in problems().
  static std::vector<std::string> entries(const json::Value& report, const char* list) {
    std::vector<std::string> out;
    for (const json::Value& entry : report.find(list)->as_array())
      out.push_back(entry.find("hash")->as_string().substr(0, 4) + " " +
                    entry.find("size_label")->as_string() + " " +
                    json::write(*entry.find("source_id")) + " " +
                    entry.find("source_title")->as_string());
    return out;
  }
};

// One project goes through four audits and two repairs: nothing optimised, repaired, broken by
// hand, repaired again. Each repair is given the report of the audit just before it.
TEST_F(AssetAuditTest, BrokenProjectIsReportedExactlyAndRepairedToAClean) {
  const std::string photo = add_png(1200, 900, 1);  // needs all four sizes
  const std::string tile = add_png(200, 150, 2);    // original only
  const std::string icon = add_png(1200, 900, 3);   // a favicon uses small and original
  const std::string backdrop = add_png(500, 400, 4);
  exec(
      "INSERT INTO articles (id, slug, title, content) VALUES (1, 'a', 'First', '<img "
      "data-hash=\"" +
      photo + "\">'), (2, 'b', 'Second', '<p>no images</p>')");
  exec(
      "INSERT INTO block_instances (block_id, instance_number, settings_json) VALUES ((SELECT 1), "
      "1, '{\"image\":\"" +
      tile + ".png\",\"title\":\"Hello\"}')");
  exec(
      "INSERT INTO article_layouts (article_id, layouts_json, background_json) VALUES (-1, "
      "'{\"favicon\":\"" +
      icon + ".png\"}', '{\"bg_image\":\"" + backdrop + ".png\"}')");

  // Nothing is optimised yet: every entry is a problem, and the repair makes
  // exactly the rows and files the references need, none for article 2.
  const json::Value first = audit();
  // Four sizes of the photo, the tile's original, and small plus original for both the icon and
  // the backdrop: nine entries.
  EXPECT_EQ(problems(first).size(), 4u + 1u + 2u + 2u);
  ASSERT_TRUE(repair(first).ok);
  const json::Value clean = audit();
  EXPECT_EQ(problems(clean), std::vector<std::string>{});
  EXPECT_EQ(json::write(*clean.find("db_orphans")), "[]");
  EXPECT_EQ(json::write(*clean.find("file_orphans")), "[]");
  // Looks the id up by hash, so the expected rows do not depend on the numbers the database hands
  // out.
  const auto id = [this](const std::string& hash) { return std::to_string(asset_id(hash)); };
  // Article -1 stands for the site, which owns the tile, the icon and the backdrop. The rows are
  // sorted by asset id, so the expected list relies on ids rising in the order the images were
  // added.
  EXPECT_EQ(rows("SELECT article_id, asset_id, size FROM project_assets ORDER BY 1, 2, 3"),
            (std::vector<std::string>{
                "-1|" + id(tile) + "|4", "-1|" + id(icon) + "|3", "-1|" + id(icon) + "|4",
                "-1|" + id(backdrop) + "|3", "-1|" + id(backdrop) + "|4", "1|" + id(photo) + "|1",
                "1|" + id(photo) + "|2", "1|" + id(photo) + "|3", "1|" + id(photo) + "|4"}));

  // Break it three ways; the audit names exactly those.
  fs::remove(build_media_folder() / (photo + "_large.webp"));
  // Article 1 does not name the tile, so this row becomes an orphan, while the tile's own row
  // under -1 stays valid.
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, " + id(tile) + ", 4)");
  // No asset has this hash, so the file can only be reported as a leftover.
  write_file(build_media_folder() / "fedcba9876543210_small.webp", "stray");
  const json::Value broken = audit();
  // One removed file changes two statuses: the Worker lists what the build folder holds, so the
  // large variant is "unregistered" there as well as "missing" on disk.
  EXPECT_EQ(problems(broken), std::vector<std::string>{"body_images " + photo +
                                                       " large registered missing unregistered"});
  // The whole JSON text is compared, so the keys and their order count too. Size 4 carries the
  // label "original".
  EXPECT_EQ(json::write(*broken.find("db_orphans")), R"([{"article_id":1,"asset_id":)" + id(tile) +
                                                         R"(,"hash":")" + tile +
                                                         R"(","size":4,"size_label":"original"}])");
  EXPECT_EQ(json::write(*broken.find("file_orphans")), R"(["fedcba9876543210_small.webp"])");

  // One repair has to settle all three breaks: afterwards the large variant is in order again and
  // neither orphan list has an entry left.
  ASSERT_TRUE(repair(broken).ok);
  const json::Value repaired = audit();
  EXPECT_EQ(problems(repaired), std::vector<std::string>{});
  EXPECT_EQ(json::write(*repaired.find("db_orphans")), "[]");
  EXPECT_EQ(json::write(*repaired.find("file_orphans")), "[]");

  // Each of the four audits sends steps 1 to 7, and the steps are collected over the whole test.
  EXPECT_EQ(steps("asset-audit-progress"),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7,
                              1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}));
  // The repair's steps continue the audit's numbering, 8 to 11, once for each of the two repairs.
  EXPECT_EQ(steps("asset-fix-progress"), (std::vector<int>{8, 9, 10, 11, 8, 9, 10, 11}));
}

// A variant whose name holds no image, or only part of one (what a power cut
// can leave of a write that was not flushed), is as good as missing to a
// visitor: the audit says so, and its repair makes the file again.
TEST_F(AssetAuditTest, AVariantLeftEmptyOrCutIsReportedMissingAndRepaired) {
  const std::string photo = add_png(1200, 900, 1);
  exec(
      "INSERT INTO articles (id, slug, title, content) VALUES (1, 'a', 'First', '<img "
      "data-hash=\"" +
      photo + "\">')");
  ASSERT_TRUE(repair(audit()).ok);
  // Proves a clean start, so that the problems found later can come only from the two damaged
  // files.
  ASSERT_EQ(problems(audit()), std::vector<std::string>{});
  const fs::path large = build_media_folder() / (photo + "_large.webp");
  const fs::path medium = build_media_folder() / (photo + "_medium.webp");
  const std::string medium_bytes = read_file(medium);

  write_file(large, "");
  // Only the last byte is missing, so looking for the name, or for a file that is not empty, would
  // miss this damage.
  write_file(medium, medium_bytes.substr(0, medium_bytes.size() - 1));
  const json::Value broken = audit();
  // Only file_status changes. The rows were not touched, and the Worker's list still has both
  // names because the files are still there.
  EXPECT_EQ(
      problems(broken),
      (std::vector<std::string>{"body_images " + photo + " large registered missing registered",
                                "body_images " + photo + " medium registered missing registered"}));
  ASSERT_TRUE(repair(broken).ok);
  EXPECT_EQ(problems(audit()), std::vector<std::string>{});
  // Equal bytes show that the variant was made again in full and that making it twice gives the
  // same file.
  EXPECT_EQ(read_file(medium), medium_bytes);
  EXPECT_GT(fs::file_size(large), 0u);
}

// Packs the odd cases into one project: repeated, malformed and unknown hashes, an unknown block,
// settings that are no JSON, a size without a label and stray files. The report must list them
// exactly and in order.
TEST_F(AssetAuditTest, ReportListsSourcesSizesAndLeftoversAsStored) {
  const std::string photo = add_png(2000, 1000, 1);
  const std::string small = add_png(100, 100, 2);
  // Article 5 names the photo twice but gets each size once. Of the three values in article 6 only
  // the middle one is taken as a hash: the first is a character short and the last has one too
  // many.
  exec(
      "INSERT INTO articles (id, slug, title, content) VALUES (5, 'a', 'Photos', '<img "
      "data-hash=\"" +
      photo + "\"><img data-hash=\"" + photo + "\">'), (6, 'b', 'Upper', '<i data-hash=\"" +
      photo.substr(0, 15) + "\"></i><i data-hash=\"ABCDEF0123456789\"></i><i data-hash=\"" + photo +
      "0\"></i>')");
  // Block 77 has no known type, so its entries are titled "Unknown Block". The image is found with
  // and without its extension, the number 5 is passed over, and the settings that are no JSON add
  // no entry and do not stop the audit.
  exec(
      "INSERT INTO block_instances (block_id, instance_number, settings_json) VALUES (77, 3, "
      "'{\"bg_image\":\"" +
      small + ".png\",\"other\":\"" + small + "\",\"n\":5}'), (1, 4, 'not json')");
  // An empty layout and a NULL background must give empty lists, not an error.
  exec(
      "INSERT INTO article_layouts (article_id, layouts_json, background_json) VALUES (-1, '{}', "
      "NULL)");
  // The article does use the photo, but no image needs size 7, so the row is an orphan all the
  // same.
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (5, " +
       std::to_string(asset_id(photo)) + ", 7)");
  write_file(media_folder() / "favicon.ico", "icon");
  write_file(build_media_folder() / "favicon.ico", "icon");
  write_file(media_folder() / "zz-left.txt", "x");
  write_file(build_media_folder() / "zz-left.txt", "x");
  write_file(build_media_folder() / "aa-left.webp", "x");
  fs::create_directories(media_folder() / "sub-folder");

  const json::Value report = audit();
  // The uppercase hash is kept as written and, not being in the dictionary, is asked for as an
  // original only.
  EXPECT_EQ(entries(report, "body_images"),
            (std::vector<std::string>{
                photo.substr(0, 4) + " original 5 Photos", photo.substr(0, 4) + " large 5 Photos",
                photo.substr(0, 4) + " medium 5 Photos", photo.substr(0, 4) + " small 5 Photos",
                "ABCD original 6 Upper"}));
  EXPECT_EQ(
      entries(report, "block_images"),
      (std::vector<std::string>{small.substr(0, 4) + " original 3 Unknown Block (No.3) - bg_image",
                                small.substr(0, 4) + " original 3 Unknown Block (No.3) - other"}));
  EXPECT_EQ(json::write(*report.find("bg_images")), "[]");
  EXPECT_EQ(json::write(*report.find("favicon")), "[]");
  // Two names in sorted order: zz-left.txt lies in both folders but is listed once, while
  // favicon.ico and the sub-folder are not leftovers.
  EXPECT_EQ(json::write(*report.find("file_orphans")), R"(["aa-left.webp","zz-left.txt"])");
  const auto& orphans = report.find("db_orphans")->as_array();
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].find("size_label")->as_string(), "unknown");

  const auto& logs = report.find("debug_logs")->as_array();
  // Fatal, because fixed positions of the log are read next.
  ASSERT_GE(logs.size(), 5u);
  EXPECT_EQ(logs[0].as_string(), "--- [D1_AUDIT_SYNC] 本番D1アセット情報の全件フェッチ成功 ---");
  EXPECT_EQ(logs[3].as_string(), "--- [DB_LOAD] project_assets 全件ロード (合計 1 件) ---");
  // From here only the presence of a line matters, not its place, so the log is put into a set.
  std::set<std::string> lines;
  for (const auto& line : logs) lines.insert(line.as_string());
  EXPECT_TRUE(lines.contains("▶ 比較検証 [記事内画像] (記事ID: 6): hash=ABCDEF0123456789, size=4"));
  // This line belongs to the uppercase hash, which no original was stored under.
  EXPECT_TRUE(lines.contains(
      "  -> [未登録] アセット辞書(assets_dictionary)にハッシュが登録されていません。"));
  EXPECT_TRUE(lines.contains(
      "▶ 比較検証 [ブロック内画像] (ブロック名: Unknown Block No.3 - bg_image): hash=" + small +
      ", size=4"));
  EXPECT_TRUE(lines.contains(
      "▶ 孤立監査 [DB登録レコード]: article_id=5, asset_id=" + std::to_string(asset_id(photo)) +
      ", size=7, hash=" + photo + " ➔ 使用中判定: false"));
}

TEST_F(AssetAuditTest, ASiteWithoutAWorkerIndexIsCheckedLocallyWithoutAskingTheWorker) {
  // A fresh site in local delivery, and one in R2 delivery never published
  // (no Worker token yet): neither has an image index in the cloud.
  struct Case {
    const char* destination;
    // Whether the project's token stays in the keyring. The case without it must come last,
    // because the deletion is not undone between rounds.
    bool token;
  } cases[] = {{"local", true}, {"r2_custom", false}};
  for (const auto& c : cases) {
    // Replaces the storage settings that the constructor saved.
    ASSERT_TRUE(config::save_project_storage_config(project, c.destination, "kv"));
    if (!c.token) ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry(project)));
    const Answer answer = call("audit_local_assets_api", R"({"projectName":"site"})");
    ASSERT_TRUE(answer.ok) << c.destination << ": " << answer.error();
    // The server is running and would record a request, so an empty list shows that none was sent.
    EXPECT_TRUE(worker.requests().empty()) << c.destination;
    const json::Value report = answer.value();
    EXPECT_EQ(report.find("debug_logs")->as_array().front().as_string(),
              "The site keeps no image index in its Worker (local delivery, or not yet "
              "published): only the local records and files are checked.");
    for (const char* list : {"body_images", "block_images", "bg_images", "favicon"})
      for (const json::Value& entry : report.find(list)->as_array())
        EXPECT_EQ(entry.find("d1_status")->as_string(), "not_used") << c.destination;
    // The audit still goes through to its last step although it has nothing to compare with the
    // cloud.
    EXPECT_EQ(steps("asset-audit-progress").back(), 7) << c.destination;
  }
}

TEST_F(AssetAuditTest, FailuresEndTheAuditWithTheirText) {
  // Delivered from R2 and published, but the account's subdomain is unknown.
  write_file(account_folder() / "config.json", R"({"subdomain":""})");
  Answer answer = call("audit_local_assets_api", R"({"projectName":"site"})");
  EXPECT_EQ(answer.error(), "ERR_D1_SUBDOMAIN_MISSING");
  // Only step 1 was sent: the audit ends there, before any request reaches the Worker.
  EXPECT_EQ(steps("asset-audit-progress"), std::vector<int>{1});
  EXPECT_TRUE(worker.requests().empty());

  // No folder exists for this project, and the error names the full path that was looked for.
  answer = call("audit_local_assets_api", R"({"projectName":"other"})");
  EXPECT_EQ(answer.error(), "Database file not found at: " +
                                (account_folder() / "blog_other" / "project_local.db").string());
}

TEST_F(AssetAuditTest, MissingSharedDatabaseFailsWithoutBeingCreated) {
  // The constructor made this file through make_block_type, so it has to be removed first.
  fs::remove(home.roaming() / "global_assets.db");
  const Answer answer = call("audit_local_assets_api", R"({"projectName":"site"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "unable to open database file");
  // SQLite creates an absent file when it is opened in its default mode. A new empty database here
  // would hide the loss, so the failed audit must leave none.
  EXPECT_FALSE(fs::exists(home.roaming() / "global_assets.db"));
  EXPECT_EQ(steps("asset-audit-progress"), (std::vector<int>{1, 2, 3}));
}

// With no missing images the repair only deletes rows, and it has to cope with elements of the
// wrong type without failing.
TEST_F(AssetAuditTest, RepairWithoutImagesDeletesOnlyTheNamedRows) {
  exec(
      "INSERT INTO project_assets (article_id, asset_id, size) VALUES (-1, 5, 2), (-1, 5, 3), (0, "
      "0, 0)");
  const Answer answer =
      call("fix_local_assets_alignment_api", R"({"projectName":"site","missingAssets":[],
      "orphanAssets":[{"asset_id":5,"article_id":-1,"size":2},{"asset_id":"5","article_id":-1,"size":3},
                      "not an object"]})");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, "null");
  // The string "5" reads as 0, so the second element deleted the row of zeros.
  EXPECT_EQ(rows("SELECT article_id, asset_id, size FROM project_assets"),
            std::vector<std::string>{"-1|5|3"});
  // Steps 9 and 10 are left out when there is no image to work on.
  EXPECT_EQ(steps("asset-fix-progress"), (std::vector<int>{8, 11}));
}

TEST_F(AssetAuditTest, FailedAnalysisRollsEverythingBack) {
  const std::string bytes = png_bytes(300, 200, 1);
  const std::string hash = "0123456789abcdef";
  // Half a PNG under a made-up hash: the file is there and has its row in the dictionary, but the
  // image cannot be read to its end.
  write_file(media_folder() / (hash + ".png"), bytes.substr(0, bytes.size() / 2));
  exec("INSERT INTO assets_dictionary (asset_hash, target_format) VALUES ('" + hash + "', 2)");
  exec("INSERT INTO articles (id, slug, title, content) VALUES (1, 'a', 'A', '<img data-hash=\"" +
       hash + "\">')");
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (9, 9, 9)");
  // The same request names a damaged image, an element whose hash is a number, and a row to
  // delete, so the failure has something to roll back.
  const Answer answer =
      call("fix_local_assets_alignment_api",
           R"({"projectName":"site","missingAssets":[{"hash":")" + hash +
               R"("},{"hash":5}],"orphanAssets":[{"asset_id":9,"article_id":9,"size":9}]})");
  EXPECT_FALSE(answer.ok);
  // The row named as an orphan is still there, so a failed repair deletes nothing.
  EXPECT_EQ(rows("SELECT article_id, asset_id, size FROM project_assets"),
            std::vector<std::string>{"9|9|9"});
  // Step 11 is missing because the repair ends while it works on the images.
  EXPECT_EQ(steps("asset-fix-progress"), (std::vector<int>{8, 9, 10}));
}

TEST_F(AssetAuditTest, RepairOfAMissingProjectSendsOnlyTheFirstStep) {
  const Answer answer = call("fix_local_assets_alignment_api",
                             R"({"projectName":"other","missingAssets":[],"orphanAssets":[]})");
  EXPECT_TRUE(answer.error().starts_with("Database file not found at: ")) << answer.error();
  // The step is sent before the project's database is looked for, so even this failure shows one.
  EXPECT_EQ(steps("asset-fix-progress"), std::vector<int>{8});
}

}  // namespace
}  // namespace quorvane::testing
