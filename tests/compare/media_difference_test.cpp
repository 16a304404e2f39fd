// The media files to copy and to delete since the last deployment.

#include <gtest/gtest.h>

#include "api/assets/commands.hpp"
#include "compare/compare_fixture.hpp"
#include "media/media_difference.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Checks which media file names have to be copied or deleted, by calling the command on a live
// database and a deployed copy of it. Rows of project_assets point into assets_dictionary, and
// each pair yields a file name from the hash and the size. Names only in the live database are to
// be copied, and names only in the copy are to be deleted.
constexpr const char* hash_a = "aaaaaaaaaaaaaaaa";

class MediaDifferenceTest : public CompareTest {
 protected:
  // The three assets differ in target_format, NULL included, yet the tests expect .webp for each.
  storage::Connection make_media_site() {
    auto db = make_site();
    exec(db,
         "INSERT INTO assets_dictionary (id, asset_hash, target_format) VALUES "
         "(1, 'aaaaaaaaaaaaaaaa', 1), (2, 'bbbbbbbbbbbbbbbb', 3), (3, 'cccccccccccccccc', NULL)");
    return db;
  }

  static std::string answer() {
    CommandContext command{nullptr, "get_media_diff_api"};
    return write(api::assets::get_media_diff_api(command, project));
  }
};

TEST_F(MediaDifferenceTest, WithoutAPlainCopyEveryNameIsToCopy) {
  auto live = make_media_site();
  // Six rows give three names: two articles share the first, sizes 0 and 5 both give the name
  // without a suffix, and asset 9 has no dictionary row and so no name.
  exec(live,
       "INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, 1, 1), (2, 1, 1), "
       "(-1, 2, 4), (1, 3, 0), (1, 3, 5), (1, 9, 1)");
  const std::string all = R"({"to_copy":[{"asset_type":1,"name":"aaaaaaaaaaaaaaaa_large.webp"},)"
                          R"({"asset_type":1,"name":"bbbbbbbbbbbbbbbb_original.webp"},)"
                          R"({"asset_type":1,"name":"cccccccccccccccc.webp"}],"to_delete":[]})";
  EXPECT_EQ(answer(), all);
  deploy(live, "20240101_120000", ".db.gz");
  EXPECT_EQ(answer(), all);
}

TEST_F(MediaDifferenceTest, ComparesWithTheNewestCopy) {
  auto live = make_media_site();
  exec(live, "INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, 1, 1)");
  deploy(live, "20240315_180000");
  exec(live, "INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, 1, 2)");
  // The earlier stamp is written last, so picking by file time would choose wrongly. This copy
  // already has size 2, and against it nothing would be left to copy.
  deploy(live, "20240101_090000");
  fs::create_directories(backups() / "project_local_deployed_zzz.db");  // a folder: ignored
  exec(live, "DELETE FROM project_assets WHERE size = 1");
  EXPECT_EQ(answer(), R"({"to_copy":[{"asset_type":1,"name":"aaaaaaaaaaaaaaaa_medium.webp"}],)"
                      R"("to_delete":["aaaaaaaaaaaaaaaa_large.webp"]})");
  // A regular file named after the prefix sorts after every timestamp.
  deploy(live, "zz");
  EXPECT_EQ(answer(), R"({"to_copy":[],"to_delete":[]})");
}

TEST_F(MediaDifferenceTest, EverythingRemovedLocally) {
  auto live = make_media_site();
  exec(live, "INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, 1, 3), (1, 2, 3)");
  deploy(live);
  exec(live, "DELETE FROM project_assets");
  EXPECT_EQ(
      answer(),
      R"({"to_copy":[],"to_delete":["aaaaaaaaaaaaaaaa_small.webp","bbbbbbbbbbbbbbbb_small.webp"]})");
}

TEST_F(MediaDifferenceTest, Failures) {
  fs::create_directories(project_folder(project));
  EXPECT_EQ(answer(), "error: Database file not found at: " + project_db(project).string());
  EXPECT_FALSE(fs::exists(project_db(project)));

  auto live = make_media_site();
  fs::create_directories(backups());
  storage::Connection::open(backups() / "project_local_deployed_20240101_120000.db").value();
  EXPECT_EQ(answer(), "error: no such table: project_assets");

  exec(live, "UPDATE assets_dictionary SET target_format = 'webp' WHERE id = 1");
  // Without a row that uses asset 1, its bad format would not be read. The copy still lacks its
  // tables, so this error also shows that the live side is read first.
  exec(live, "INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, 1, 1)");
  EXPECT_EQ(answer(), "error: Invalid column type Text at index: 2, name: target_format");
}

}  // namespace
}  // namespace quorvane::testing
