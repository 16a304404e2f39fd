// The site-wide images' originals as the interface's previews look them up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dispatch/command_harness.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Seeds a project database and its media folder, then checks which site-wide images
// get_project_resolved_assets_api resolves to files. SetUp opens the database and creates the
// folder; the insert helpers add the rows and files a case needs; resolved_names runs the command
// and holds each returned path against the media folder. Rows pile up within a test, except the
// background, which is replaced on each call.
class ResolvedAssetsTest : public StoreTest {
 protected:
  void SetUp() override {
    db.emplace(make_project("site"));
    media = project_folder("site") / "assets" / "media";
    fs::create_directories(media);
  }
  void image(std::int64_t id, const std::string& hash, std::optional<std::int64_t> format,
             bool on_disk = true) {
    auto insert =
        db->prepare(
              "INSERT INTO assets_dictionary (id, asset_hash, target_format) VALUES (?1, ?2, ?3)")
            .value();
    ASSERT_TRUE(insert.bind_all(id, hash, format));
    ASSERT_TRUE(insert.run());
    // Indexed by the format code. A null format counts as 0, and codes outside 1 to 6 fall back to
    // "bin", so code 3 writes a .jpg file and code 9 a .bin file.
    static const char* extensions[] = {"bin", "webp", "png", "jpg", "gif", "svg", "avif"};
    const auto code = format.value_or(0);
    const std::string extension = code >= 1 && code <= 6 ? extensions[code] : "bin";
    if (on_disk) std::ofstream(media / (hash + "." + extension)) << "x";
  }
  void link(std::int64_t article, std::int64_t asset, std::int64_t size) {
    auto insert = db->prepare(
                        "INSERT INTO project_assets (article_id, asset_id, size, target_width, "
                        "target_format) VALUES (?1, ?2, ?3, 100, 1)")
                      .value();
    ASSERT_TRUE(insert.bind_all(article, asset, size));
    ASSERT_TRUE(insert.run());
  }
  void background(const std::optional<std::string>& json) {
    // Removing the previous row first lets a test call this repeatedly and still have one
    // background in force.
    ASSERT_TRUE(db->execute("DELETE FROM article_layouts WHERE article_id = -1"));
    auto insert = db->prepare(
                        "INSERT INTO article_layouts (article_id, layouts_json, background_json) "
                        "VALUES (-1, '{}', ?1)")
                      .value();
    ASSERT_TRUE(insert.bind(1, json));
    ASSERT_TRUE(insert.run());
  }
  std::set<std::string> resolved_names() {
    Answer answer = call_command("get_project_resolved_assets_api", R"({"projectName":"site"})");
    EXPECT_TRUE(answer.ok) << answer.json;
    std::set<std::string> names;
    if (!answer.value().is_object()) return names;
    for (const auto& [name, path] : answer.value().as_object()) {
      // The key is the bare file name and the value the full path, so both halves of the answer
      // are checked here.
      EXPECT_EQ(path.as_string(), (media / name).string());
      names.insert(name);
    }
    return names;
  }

  // Optional so that a test can close the connection with reset() before it deletes the database
  // file.
  std::optional<storage::Connection> db;
  fs::path media;
};

TEST_F(ResolvedAssetsTest, SiteWideLinksAndTheBackgroundPresentOnDisk) {
  EXPECT_EQ(resolved_names(), std::set<std::string>{}) << "nothing site-wide";

  image(1, "aaaaaaaaaaaaaaaa", 1);
  image(2, "bbbbbbbbbbbbbbbb", 3);
  // No link is ever added for this one, so it can appear only through the background setting.
  image(3, "cccccccccccccccc", 2);
  image(4, "dddddddddddddddd", 9);
  // Has a file on disk and a site-wide link, yet is in none of the expected sets: a null format
  // drops the image, while the unknown code 9 above still resolves as .bin.
  image(5, "eeeeeeeeeeeeeeee", std::nullopt);
  image(6, "ffffffffffffffff", 1, /*on_disk=*/false);
  // Article -1 stands for the whole site. Two links to one asset that differ only in size still
  // give one name.
  link(-1, 1, 1);
  link(-1, 1, 2);
  link(2, 2, 1);  // only an article's
  link(-1, 4, 1);
  link(-1, 5, 1);
  link(-1, 6, 1);
  // A background names its image by hash, by file name or by a path to it.
  for (const char* setting : {R"({"bg_image": "  cccccccccccccccc\t"})",
                              R"({"bg_image": "cccccccccccccccc.png"})"}) {
    background(setting);
    EXPECT_EQ(resolved_names(),
              (std::set<std::string>{"aaaaaaaaaaaaaaaa.webp", "cccccccccccccccc.png",
                                     "dddddddddddddddd.bin"}))
        << setting;
  }

  // A wrong type, null, blanks, a missing key, broken JSON and a non-object all mean no
  // background; the command still succeeds and the linked images remain.
  for (const char* setting :
       {R"({"bg_image": 5})", R"({"bg_image": null})",
        R"({"bg_image": "  "})", R"({"bg_size": "cover"})", "not json", "[]"}) {
    background(setting);
    EXPECT_EQ(resolved_names(),
              (std::set<std::string>{"aaaaaaaaaaaaaaaa.webp", "dddddddddddddddd.bin"}))
        << setting;
  }
  background(std::nullopt);
  EXPECT_EQ(resolved_names().size(), 2u);
}

TEST_F(ResolvedAssetsTest, AMissingDatabaseOrTableIsTheAnswer) {
  ASSERT_TRUE(db->execute("DROP TABLE project_assets"));
  Answer answer = call_command("get_project_resolved_assets_api", R"({"projectName":"site"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "no such table: project_assets");

  // The connection is closed before the file goes, so the command meets a missing database and not
  // one still held open here.
  db.reset();
  fs::remove(project_db("site"));
  answer = call_command("get_project_resolved_assets_api", R"({"projectName":"site"})");
  EXPECT_EQ(answer.error(), "Database file not found at: " + project_db("site").string());
  // Opening a SQLite file can create it, so the failed lookup must also leave no empty database
  // behind.
  EXPECT_FALSE(fs::exists(project_db("site")));
}

}  // namespace
}  // namespace quorvane::testing
