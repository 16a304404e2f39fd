/*
 * Checks how stored rows become file names and optimization settings, with real SQLite databases
 * in temporary folders. The lower-level tests pass an open connection or parsed JSON straight to
 * the function under test. The fixture-based ones at the end go the whole way from a project name
 * to settings, so they redirect the data directories first. Throughout, a failed lookup or load is
 * an error result, while unusable settings fall back to defaults.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "json/value.hpp"
#include "media/asset_lookup.hpp"
#include "media/settings_reader.hpp"
#include "media_fixtures.hpp"
#include "storage/databases.hpp"

namespace quorvane::media {
namespace {

using testing::TemporaryFolder;

// The connection must not outlive the folder. Callers declare the folder first, so reverse
// destruction order drops the connection before the directory is removed.
storage::Connection open_scratch(const TemporaryFolder& folder) {
  return std::move(storage::Connection::open(folder.path() / "scratch.db").value());
}

TEST(ResolveAssetFileName, Cases) {
  TemporaryFolder folder;
  auto db = open_scratch(folder);
  // SQLite column types are only affinities: 'png' can't be converted to an integer, so it stays
  // text in the INTEGER column. 1099511627776 is 2^40, which fits SQLite's 64-bit integers but not
  // a 32-bit format code.
  ASSERT_TRUE(
      db.execute("CREATE TABLE assets_dictionary (id INTEGER PRIMARY KEY AUTOINCREMENT, asset_hash "
                 "TEXT UNIQUE NOT NULL,"
                 " target_width INTEGER, target_format INTEGER, file_size INTEGER, created_at "
                 "INTEGER, original_filename TEXT);"
                 "INSERT INTO assets_dictionary (asset_hash, target_format) VALUES"
                 " ('0123456789abcdef', 3), ('aaaaaaaaaaaaaaaa', 9), ('bbbbbbbbbbbbbbbb', NULL),"
                 " ('cccccccccccccccc', 'png'), ('dddddddddddddddd', 1099511627776), "
                 "('eeeeeeeeeeeeeeee', 6);"));
  // An integer code without a known extension, such as 9, still resolves and gives .bin. NULL,
  // text, an oversized code and a hash with no row must fail instead.
  const struct {
    const char* hash;
    const char* name;  // null: fails
  } cases[] = {{"0123456789abcdef", "0123456789abcdef.jpg"},
               {"aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaa.bin"},
               {"eeeeeeeeeeeeeeee", "eeeeeeeeeeeeeeee.avif"},
               {"bbbbbbbbbbbbbbbb", nullptr},
               {"cccccccccccccccc", nullptr},
               {"dddddddddddddddd", nullptr},
               {"0123456789ABCDEF", nullptr},  // no case folding
               {"ffffffffffffffff", nullptr}};
  // Repeating the whole list also looks up good hashes after failed ones, so a failure must not
  // spoil the statement for later calls.
  for (int round = 0; round < 2; ++round)  // the second round uses the cached statement
    for (const auto& c : cases) {
      const auto name = resolve_asset_file_name(db, c.hash);
      if (c.name) {
        EXPECT_EQ(name.value_or("failed: " + name.error()), c.name);
      } else {
        EXPECT_FALSE(name) << c.hash;
      }
    }
}

// The scratch database is empty, so SQLite's own message has to come through in the returned
// error.
TEST(ResolveAssetFileName, MissingTableFails) {
  TemporaryFolder folder;
  auto db = open_scratch(folder);
  const auto name = resolve_asset_file_name(db, "0123456789abcdef");
  ASSERT_FALSE(name);
  EXPECT_NE(name.error().find("no such table"), std::string::npos) << name.error();
}

// The default for site_title lets the inserts below leave that NOT NULL column out.
constexpr const char* projects_table =
    "CREATE TABLE projects (name TEXT PRIMARY KEY, site_title TEXT NOT NULL DEFAULT '',"
    " translation_data_json TEXT, image_optimization_json TEXT, system_config_json TEXT);";

// A NULL column loads as an absent value and text comes back unchanged. TEXT affinity doesn't
// convert blobs, so X'01' remains a blob and fails the whole row, as a missing row does.
TEST(LoadSiteSettingsRow, Cases) {
  TemporaryFolder folder;
  auto db = open_scratch(folder);
  ASSERT_TRUE(db.execute(
      std::string(projects_table) +
      "INSERT INTO projects (name, translation_data_json, image_optimization_json, "
      "system_config_json)"
      " VALUES ('a', NULL, '{\"LIMIT_AREA_SMALL\":5}', '{}'), ('b', X'01', NULL, NULL);"));
  const auto a = load_site_settings_row(db, "a");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->translation_data_json);
  EXPECT_EQ(a->image_optimization_json, "{\"LIMIT_AREA_SMALL\":5}");
  EXPECT_EQ(a->system_config_json, "{}");
  EXPECT_FALSE(load_site_settings_row(db, "b"));  // a blob column
  EXPECT_FALSE(load_site_settings_row(db, "missing"));
}

// The text must parse to a JSON object; the cases vary only the values inside it.
OptimizationSettings from_text(const char* text) {
  return settings_from_site_data(json::parse(text).value().as_object());
}

TEST(SettingsFromSiteData, Cases) {
  // Format names match without regard to case but keep their spelling in format_text. An unknown
  // name, "jpg " with its space included, also keeps its text but gets code 1, while a non-string
  // gives "webp". Each limit falls back on its own: in the "7.5e5" row, large becomes 750000 while
  // null and [1] leave medium and small at their defaults. Numeric strings must be numeric
  // throughout, so "50 000" is rejected, yet -1 is accepted.
  const struct {
    const char* text;
    const char* format_text;
    std::int32_t format_code;
    double large, medium, small;
  } cases[] = {
      {"{}", "webp", 1, 960000, 393216, 86400},
      {R"({"IMAGE_OPTIMIZATION_FORMAT":"JPEG"})", "JPEG", 3, 960000, 393216, 86400},
      {R"({"IMAGE_OPTIMIZATION_FORMAT":"Avif"})", "Avif", 6, 960000, 393216, 86400},
      {R"({"IMAGE_OPTIMIZATION_FORMAT":"png"})", "png", 1, 960000, 393216, 86400},
      {R"({"IMAGE_OPTIMIZATION_FORMAT":3})", "webp", 1, 960000, 393216, 86400},
      {R"({"IMAGE_OPTIMIZATION_FORMAT":"jpg "})", "jpg ", 1, 960000, 393216, 86400},
      {R"({"LIMIT_AREA_SMALL":"50000"})", "webp", 1, 960000, 393216, 50000},
      {R"({"LIMIT_AREA_SMALL":"50 000"})", "webp", 1, 960000, 393216, 86400},
      {R"({"LIMIT_AREA_SMALL":true})", "webp", 1, 960000, 393216, 86400},
      {R"({"LIMIT_AREA_LARGE":7.5e5,"LIMIT_AREA_MEDIUM":"bad","LIMIT_AREA_SMALL":-1})", "webp", 1,
       750000, 393216, -1},
      {R"({"LIMIT_AREA_LARGE":"7.5e5","LIMIT_AREA_MEDIUM":null,"LIMIT_AREA_SMALL":[1]})", "webp", 1,
       750000, 393216, 86400},
      {R"({"LIMIT_AREA_LARGE":18446744073709551615})", "webp", 1, 18446744073709551615.0, 393216,
       86400},
  };
  for (const auto& c : cases) {
    const OptimizationSettings settings = from_text(c.text);
    // Limits are compared exactly. 18446744073709551615 (2^64 - 1) has no exact double, but the
    // parsed value and the expected literal both round to 2^64.
    EXPECT_EQ(settings.format_text, c.format_text) << c.text;
    EXPECT_EQ(settings.format_code, c.format_code) << c.text;
    EXPECT_EQ(settings.large_limit, c.large) << c.text;
    EXPECT_EQ(settings.medium_limit, c.medium) << c.text;
    EXPECT_EQ(settings.small_limit, c.small) << c.text;
  }
}

class ReadOptimizationSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 1 overwrites a value already in the environment, so the developer's own data
    // directory isn't used.
    setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder_.path() / "state").c_str(), 1);
  }
  storage::Connection create_project_db(const std::string& name) {
    const auto path = storage::project_db_path(name).value();
    // SQLite creates a missing database file but not its directories, and a fresh folder has none.
    std::filesystem::create_directories(path.parent_path());
    return std::move(storage::Connection::open(path).value());
  }
  // As a fixture member it exists before SetUp runs and outlasts the connections local to a test
  // body.
  TemporaryFolder folder_;
};

TEST_F(ReadOptimizationSettings, MissingDatabaseOrRowGivesDefaults) {
  const OptimizationSettings absent = read_optimization_settings("nothing-here");
  EXPECT_EQ(absent.format_text, "webp");
  EXPECT_EQ(absent.format_code, 1);
  EXPECT_EQ(absent.small_limit, 86400);
  // The second half has the database and table but no row for "site", which must give defaults
  // too.
  auto db = create_project_db("site");
  ASSERT_TRUE(db.execute(projects_table));
  EXPECT_EQ(read_optimization_settings("site").large_limit, 960000);
}

TEST_F(ReadOptimizationSettings, MergedColumnsDecide) {
  auto db = create_project_db("site");
  // LIMIT_AREA_SMALL is 1, 2 and 3 across the three columns, and system_config_json wins with 3.
  // Keys found only in image_optimization_json survive the merge: "avif" gives code 6 and "5e5"
  // gives 500000.
  ASSERT_TRUE(db.execute(std::string(projects_table) +
                         "INSERT INTO projects (name, translation_data_json, "
                         "image_optimization_json, system_config_json)"
                         " VALUES ('site', '{\"LIMIT_AREA_SMALL\":1}', "
                         "'{\"IMAGE_OPTIMIZATION_FORMAT\":\"avif\",\"LIMIT_AREA_SMALL\":2,\"LIMIT_"
                         "AREA_LARGE\":\"5e5\"}',"
                         " '{\"LIMIT_AREA_SMALL\":3}');"));
  const OptimizationSettings settings = read_optimization_settings("site");
  EXPECT_EQ(settings.format_code, 6);
  EXPECT_EQ(settings.large_limit, 500000);
  EXPECT_EQ(settings.small_limit, 3);  // the value the merge keeps
}

}  // namespace
}  // namespace quorvane::media
