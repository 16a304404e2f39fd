// Forgetting an asset's rows and reading the site-wide layout, on a real
// project database.

#include <gtest/gtest.h>

#include "json/value.hpp"
#include "storage/asset_rows.hpp"
#include "storage/layout_store.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::storage {
namespace {

// Asset 1 ('aaaa') is linked from articles 1 and 2, asset 2 ('bbbb') from article 1 only. Article
// 1 therefore links to both, which tells removing an asset's links from removing an article's.
class AssetAndLayoutRowsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        db.execute("INSERT INTO assets_dictionary (id, asset_hash) VALUES (1, 'aaaa'), (2, 'bbbb');"
                   "INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, 1, 0), "
                   "(2, 1, 480), (1, 2, 0)"));
  }

  // The argument is pasted in after FROM, so it may carry a WHERE clause as well as a table name.
  std::int64_t count(const std::string& table) {
    return scalar(db, "SELECT COUNT(*) FROM " + table);
  }

  // Initialized while the fixture is constructed, so the database is already open when SetUp
  // inserts the rows.
  Connection db = make_project("site");
};

TEST_F(AssetAndLayoutRowsTest, ForgettingAnAssetTakesItsLinksAndRowOnly) {
  ASSERT_TRUE(forget_asset(db, "aaaa"));
  EXPECT_EQ(count("assets_dictionary WHERE asset_hash = 'aaaa'"), 0);
  EXPECT_EQ(count("project_assets WHERE asset_id = 1"), 0);
  EXPECT_EQ(count("project_assets"), 1);
  EXPECT_EQ(count("assets_dictionary"), 1);
  // An unknown hash is a success that changes nothing, so forgetting the same asset twice does no
  // harm.
  EXPECT_TRUE(forget_asset(db, "never-stored"));
  EXPECT_EQ(count("project_assets"), 1);
}

TEST_F(AssetAndLayoutRowsTest, ARowIsForgottenEvenWhenItsLinksCannotBe) {
  ASSERT_TRUE(db.execute("DROP TABLE project_assets"));
  // The error about the links must be reported, yet it must not keep the dictionary row from being
  // deleted.
  auto forgotten = forget_asset(db, "bbbb");
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "no such table: project_assets");
  EXPECT_EQ(count("assets_dictionary WHERE asset_hash = 'bbbb'"), 0);
}

TEST_F(AssetAndLayoutRowsTest, ReadsTheSiteLayoutWhenItIsAnObject) {
  struct Case {
    const char* stored;  // layouts_json of row -1; nullptr: no row
    const char* read;    // the layout written back; "none" when there is none
  } cases[] = {
      {nullptr, "none"},
      {"not json", "none"},
      {"[1,2]", "none"},
      {"\"text\"", "none"},
      {"{}", "{}"},
      {R"({"bg_image":"a.webp","columns":[]})", R"({"bg_image":"a.webp","columns":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "no row");
    ASSERT_TRUE(db.execute("DELETE FROM article_layouts"));
    // Article 7 has a valid layout in every case. Reading the wrong row would give {} where "none"
    // is expected.
    ASSERT_TRUE(
        db.execute("INSERT INTO article_layouts (article_id, layouts_json) VALUES (7, '{}')"));
    if (c.stored) {
      auto insert =
          db.prepare("INSERT INTO article_layouts (article_id, layouts_json) VALUES (-1, ?1)");
      ASSERT_TRUE(insert && insert->bind(1, c.stored) && insert->run());
    }
    auto layout = read_site_layout(db);
    // The outer result says whether the read worked, the inner optional whether there is a layout.
    // Stored text that is not a JSON object is an absent layout, not a failure.
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(*layout ? json::write(**layout) : "none", c.read);
  }
}

TEST_F(AssetAndLayoutRowsTest, ASiteLayoutThatCannotBeReadFails) {
  ASSERT_TRUE(
      db.execute("INSERT INTO article_layouts (article_id, layouts_json) VALUES (-1, '{}')"));
  // Afterwards the name article_layouts belongs to a view, which is why the step below drops a
  // view and then finds no table.
  break_row(db, "article_layouts", "article_id,layouts_json,background_json,custom_theme",
            "layouts_json", -1);
  // An error raised by the database while reading must reach the caller and not pass for an absent
  // layout.
  auto broken = read_site_layout(db);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "malformed JSON");
  ASSERT_TRUE(db.execute("DROP VIEW article_layouts"));
  auto missing = read_site_layout(db);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: article_layouts");
}

}  // namespace
}  // namespace quorvane::storage
