/*
 * Checks how a project database is created, upgraded and repaired. The tests build a database
 * through make_project or by hand, change it over their own connection, run the preparation by
 * project name, and then compare the schema text, the rows or the raw file bytes. The preparation
 * opens the file itself, so a connection returned by make_project is a second one and sees only
 * committed work. Two seed rows in taxonomies, tag and category, serve as the sign that seeding
 * ran.
 */
#include "storage/project_schema.hpp"

#include <fstream>
#include <iterator>
#include <set>

#include "store/store_fixture.hpp"

namespace quorvane::storage {
namespace {

using Schema = quorvane::testing::StoreTest;

// The LIKE filter drops the entries SQLite makes for itself, such as sqlite_sequence and the
// automatic indexes behind UNIQUE constraints, so an expected set needs to list only what the
// schema names.
std::set<std::string> names_of(Connection& db, const std::string& type) {
  auto select = db.prepare(
                      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE "
                      "'sqlite_%'")
                    .value();
  EXPECT_TRUE(select.bind(1, type));
  std::set<std::string> names;
  while (select.step().value()) names.insert(select.column_bytes(0));
  return names;
}

// Opened in binary mode and read through streambuf iterators, which skip no whitespace, so two
// results are equal only if the files match byte for byte.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Automatic indexes have a NULL sql column, and joining NULL with || would turn the whole line
// into NULL, hence the ifnull. Sorting by name keeps the text the same when a dropped object is
// created again and lands in another row of sqlite_master.
std::string schema_text(Connection& db) {
  auto select = db.prepare(
                      "SELECT type || name || ifnull(sql, '') FROM sqlite_master ORDER BY "
                      "name")
                    .value();
  std::string all;
  while (select.step().value()) all += select.column_bytes(0) + "\n";
  return all;
}

TEST_F(Schema, CreatesEverythingOnANewDatabase) {
  auto db = make_project("site");
  EXPECT_EQ(names_of(db, "table"),
            (std::set<std::string>{"projects", "articles", "taxonomies", "terms", "article_terms",
                                   "assets_dictionary", "project_assets", "block_instances",
                                   "article_layouts"}));
  EXPECT_EQ(names_of(db, "index"),
            (std::set<std::string>{"idx_articles_pagination", "idx_articles_summary",
                                   "idx_article_terms_term", "idx_project_assets_asset",
                                   "idx_assets_dictionary_original_filename"}));
  // The inner query fixes the order in which group_concat sees the rows. It also pins tag to the
  // lower id and category to the higher one, which ForeignKeyCascades relies on when it writes
  // taxonomy ids 1 and 2.
  EXPECT_EQ(text(db,
                 "SELECT group_concat(key || ':' || label, ',') FROM (SELECT * FROM "
                 "taxonomies ORDER BY id)"),
            "tag:Tag,category:Category");
  EXPECT_FALSE(names_of(db, "table").contains("file_assets"));
}

TEST_F(Schema, SecondRunChangesNothingAndKeepsSeedEdits) {
  auto db = make_project("site");
  // One seed is edited and the other removed, because the preparation treats them differently: an
  // existing key keeps its edited label, while a missing key is inserted again.
  ASSERT_TRUE(
      db.execute("UPDATE taxonomies SET label = 'Tags' WHERE key = 'tag';"
                 "DELETE FROM taxonomies WHERE key = 'category'"));
  std::string before = schema_text(db);
  ASSERT_TRUE(initialize_project_database("site"));
  EXPECT_EQ(schema_text(db), before);
  EXPECT_EQ(text(db, "SELECT label FROM taxonomies WHERE key = 'tag'"), "Tags");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM taxonomies WHERE key = 'category'"), 1);
}

// The handmade tables lack projects.editor_config_json and assets_dictionary.original_filename.
// The upgrade has to add both columns, and the index over the second, while the old rows keep
// their values.
TEST_F(Schema, UpgradesAnOlderDatabase) {
  std::filesystem::create_directories(project_folder("old"));
  {
    // The inner scope closes this connection before the preparation opens the same file.
    auto db = open(project_db("old"));
    ASSERT_TRUE(db.execute(
        "CREATE TABLE projects (name TEXT PRIMARY KEY, site_title TEXT NOT NULL, "
        "site_meta_description TEXT, account_id TEXT, project_id INTEGER, translation_data_json "
        "TEXT, image_optimization_json TEXT, system_config_json TEXT, last_deployed_data TEXT, "
        "adsense_code TEXT);"
        "CREATE TABLE assets_dictionary (id INTEGER PRIMARY KEY AUTOINCREMENT, asset_hash TEXT "
        "UNIQUE NOT NULL, target_width INTEGER, target_format INTEGER, file_size INTEGER, "
        "created_at INTEGER);"
        "INSERT INTO projects (name, site_title, project_id) VALUES ('old', 'Old site', 7);"
        "INSERT INTO assets_dictionary (asset_hash, target_width) VALUES ('0123456789abcdef', "
        "640);"));
  }
  ASSERT_TRUE(initialize_project_database("old"));
  auto db = open(project_db("old"));
  EXPECT_EQ(text(db, "SELECT site_title || project_id FROM projects"), "Old site7");
  // The text helper turns a NULL into "<null>", so this passes only if the column now exists and
  // the old row has no value in it. A column that was still absent would already fail when the
  // statement is prepared.
  EXPECT_EQ(text(db, "SELECT editor_config_json FROM projects"), "<null>");
  EXPECT_EQ(text(db, "SELECT original_filename FROM assets_dictionary"), "<null>");
  EXPECT_EQ(scalar(db, "SELECT target_width FROM assets_dictionary"), 640);
  EXPECT_TRUE(names_of(db, "index").contains("idx_assets_dictionary_original_filename"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM taxonomies"), 2);
}

// What a database made by an older build, or a restored copy, may lack; the
// preparation at the site's opening must still bring each one back.
struct Missing {
  const char* what;
  // Run as SQL on a freshly prepared project; it must change either the schema text or the number
  // of taxonomies, or the test stops before it prepares again.
  const char* removal;
};

constexpr Missing missing_parts[] = {
    {"a column an upgrade adds", "ALTER TABLE projects DROP COLUMN named_layouts_json"},
    {"another such column", "ALTER TABLE project_assets DROP COLUMN target_height"},
    {"the article index of an older build", "DROP INDEX idx_articles_summary"},
    {"the pagination index", "DROP INDEX idx_articles_pagination"},
    {"the seeded tag taxonomy", "DELETE FROM taxonomies WHERE key = 'tag'"},
    {"the seeded category taxonomy", "DELETE FROM taxonomies WHERE key = 'category'"},
    {"a table", "DROP TABLE block_instances"},
};

// Each entry gets its own project, site1, site2 and so on, so one removal can't hide the effect of
// another. The comparison is on the stored SQL text, so a column that is added back must return in
// the same place and with the same wording as in a new database.
TEST_F(Schema, PreparationRestoresWhatAnOlderOrRestoredDatabaseLacks) {
  auto reference = make_project("reference");
  const std::string expected = schema_text(reference);
  int number = 0;
  for (const Missing& missing : missing_parts) {
    SCOPED_TRACE(missing.what);
    const std::string name = "site" + std::to_string(++number);
    auto db = make_project(name);
    ASSERT_TRUE(db.execute("INSERT INTO articles (id, slug, title) VALUES (1, 'a', 'A')"));
    ASSERT_TRUE(db.execute(missing.removal));
    // Guards against a removal that did nothing. A dropped table, index or column alters the
    // schema text; a deleted seed leaves that text alone but turns the trailing count from 2 into
    // 1.
    ASSERT_NE(schema_text(db) + text(db, "SELECT COUNT(*) FROM taxonomies"), expected + "2");
    ASSERT_TRUE(initialize_project_database(name));
    EXPECT_EQ(schema_text(db), expected);
    // Ordered by key and not by id, since a seed that is inserted again may get a new id.
    EXPECT_EQ(text(db,
                   "SELECT group_concat(key, ',') FROM (SELECT key FROM taxonomies ORDER BY "
                   "key)"),
              "category,tag");
    EXPECT_EQ(text(db, "SELECT slug FROM articles WHERE id = 1"), "a");
  }
}

// Opening a prepared site only reads its database: the file keeps every byte
// (its change counter too), and another connection holding the write lock, as
// a save in progress does, neither waits for it nor makes it fail.
TEST_F(Schema, PreparingAPreparedDatabaseWritesNothing) {
  {
    // The connection closes at the end of this block, so the bytes read next already hold these
    // edits. The extra taxonomy and the changed label are there to show that user data doesn't
    // trigger a write.
    auto db = make_project("site");
    ASSERT_TRUE(
        db.execute("INSERT INTO articles (id, slug, title, date) VALUES (1, 'a', 'A', 5);"
                   "INSERT INTO taxonomies (key, label) VALUES ('series', 'Series');"
                   "UPDATE taxonomies SET label = 'Tags' WHERE key = 'tag'"));
  }
  const auto path = project_db("site");
  const std::string before = file_bytes(path);
  ASSERT_TRUE(initialize_project_database("site"));
  // Compared with == inside EXPECT_TRUE so that a failure prints the short message and not two
  // whole database files.
  EXPECT_TRUE(file_bytes(path) == before) << "the preparation rewrote the file";
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));

  auto writer = open(path);
  // BEGIN IMMEDIATE takes the write lock at once, before any statement changes data. Readers may
  // still go on, but a second writer can't start.
  ASSERT_TRUE(writer.execute("BEGIN IMMEDIATE"));
  auto opening = open(path);
  // With a timeout of zero, any attempt to take the write lock fails immediately, so a needless
  // write shows up as an error and not as a delay.
  sqlite3_busy_timeout(opening.handle(), 0);
  EXPECT_TRUE(create_project_schema(opening));
  ASSERT_TRUE(writer.execute("ROLLBACK"));
  EXPECT_TRUE(file_bytes(path) == before) << "the preparation rewrote the file";
}

TEST_F(Schema, AFailingStepLeavesTheDatabaseAsItWas) {
  std::filesystem::create_directories(project_folder("site"));
  {
    auto db = open(project_db("site"));
    // A table that already has the name of an index the schema needs makes that CREATE INDEX fail
    // partway through the preparation.
    ASSERT_TRUE(db.execute("CREATE TABLE idx_project_assets_asset (x)"));
  }
  auto result = initialize_project_database("site");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "there is already a table named idx_project_assets_asset");
  auto db = open(project_db("site"));
  // Only the blocking table is left, so tables created before the failing step have been rolled
  // back with it.
  EXPECT_EQ(names_of(db, "table"), std::set<std::string>{"idx_project_assets_asset"});
}

// SQLite creates a missing database file but not a missing folder, so the open itself fails, and
// the preparation must not make the folder on its own.
TEST_F(Schema, MissingProjectFolderCreatesNothing) {
  auto result = initialize_project_database("nowhere");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(project_folder("nowhere")));
}

// Three terms are linked to one article: x and y under tag, z under category. Deleting x leaves
// two links; deleting tag removes y and its link, which leaves one term and one link. SQLite
// enforces foreign keys per connection, so these counts also depend on enforcement being on for
// db.
TEST_F(Schema, ForeignKeyCascades) {
  auto db = make_project("site");
  ASSERT_TRUE(
      db.execute("INSERT INTO articles (id, slug, title) VALUES (1, 'a', 'A');"
                 "INSERT INTO terms (taxonomy_id, name) VALUES (1, 'x'), (1, 'y'), (2, 'z');"
                 "INSERT INTO article_terms SELECT 1, taxonomy_id, id FROM terms;"));
  ASSERT_TRUE(db.execute("DELETE FROM terms WHERE name = 'x'"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 2);
  ASSERT_TRUE(db.execute("DELETE FROM taxonomies WHERE key = 'tag'"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 1);
  // Links follow their term, not their article: the link to z is still there after the article is
  // gone.
  ASSERT_TRUE(db.execute("DELETE FROM articles"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 1);
}

}  // namespace
}  // namespace quorvane::storage
