/*
 * Checks the commands that store a site's settings, layouts and block instances, and those that
 * browse and query its database. Site settings travel as one JSON object but are kept in three
 * columns; split_site_data divides them by key and merge_site_data_columns joins them again on
 * loading. The database tests call the commands through the fixture's context and use a separate
 * connection, db, to plant rows beforehand and to look at the stored columns afterwards.
 */
#include <set>

#include "api/database/commands.hpp"
#include "api/projects/commands.hpp"
#include "storage/site_settings.hpp"
#include "storage/sql_values.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::api {
namespace {

using quorvane::testing::StoreTest;
using storage::split_site_data;

// The key alone decides the column, and case counts. BTN_, LABEL_ and ALERT_ prefixes go to
// translations; the LIMIT_ prefix and the exact key IMAGE_OPTIMIZATION_FORMAT go to image
// settings; the rest goes to system settings. So LIMIT without its underscore,
// IMAGE_OPTIMIZATION_FORMATX and btn_x all end up in the system column. Keys come out sorted by
// byte value, capitals before small letters.
TEST(SiteSettings, KeysGoToTheirColumns) {
  auto parts = split_site_data(
      R"({"BTN_OK":"a","LIMIT_AREA_LARGE":5,"IMAGE_OPTIMIZATION_FORMAT":"webp","CUSTOM_DOMAIN":"d",)"
      R"("LABEL_":"l","LIMIT_":1,"btn_x":"s","LIMIT":2,"IMAGE_OPTIMIZATION_FORMATX":3,"ALERT_Z":[1]})");
  EXPECT_EQ(parts.translation_data_json, R"({"ALERT_Z":[1],"BTN_OK":"a","LABEL_":"l"})");
  EXPECT_EQ(parts.image_optimization_json,
            R"({"IMAGE_OPTIMIZATION_FORMAT":"webp","LIMIT_":1,"LIMIT_AREA_LARGE":5})");
  EXPECT_EQ(parts.system_config_json,
            R"({"CUSTOM_DOMAIN":"d","IMAGE_OPTIMIZATION_FORMATX":3,"LIMIT":2,"btn_x":"s"})");
  // Splitting never reports an error: input that isn't an object gives three empty objects. A
  // caller that must refuse bad input has to use parse_site_data, which fails on broken JSON and
  // on arrays but takes an empty string as an empty object.
  for (std::string unusable : {"", "null", "[1]", "{bad"}) {
    auto empty = split_site_data(unusable);
    EXPECT_EQ(
        empty.translation_data_json + empty.image_optimization_json + empty.system_config_json,
        "{}{}{}");
  }
  EXPECT_FALSE(storage::parse_site_data("{bad"));
  EXPECT_FALSE(storage::parse_site_data("[1]"));
  EXPECT_TRUE(storage::parse_site_data("").value().empty());
}

TEST(SiteSettings, MergeLetsLaterColumnsWin) {
  using storage::merge_site_data_columns;
  EXPECT_EQ(merge_site_data_columns(std::nullopt, std::nullopt, std::nullopt), "{}");
  // K is in all three columns and ends as "s", since the system column is merged last after
  // translations and image settings. A appears only once and is kept.
  EXPECT_EQ(merge_site_data_columns(R"({"K":"t","A":1})", R"({"K":"i"})", R"({"K":"s"})"),
            R"({"A":1,"K":"s"})");
  // Columns that hold an array or broken JSON are skipped without spoiling the rest, and the
  // result is written again without the stored spaces.
  EXPECT_EQ(merge_site_data_columns("[1]", "not json", R"({ "B" : true })"), R"({"B":true})");
}

using Metadata = StoreTest;

// Follows one project row through saves, single-key updates and a final save without settings. The
// steps build on each other, so a change to one alters what the later ones expect.
TEST_F(Metadata, RoundTripsAndUpdates) {
  auto db = make_project("site");
  // The article with id 0 stands for the home page here; its excerpt is checked after the SEO
  // update.
  ASSERT_TRUE(db.execute("INSERT INTO articles (id, slug, title) VALUES (0, '', 'Home')"));
  EXPECT_EQ(projects::load_project_metadata_api(context, "site").value(), std::nullopt);
  records::ProjectMetadata saved{
      "Title",     "Desc", "acc", 9, R"({"BTN_A":"x", "LIMIT_AREA_SMALL": 3, "FONT":"serif"})",
      std::nullopt};
  ASSERT_TRUE(projects::save_project_metadata_api(context, "site", saved));
  // Saved between two metadata saves to show that the second one updates the row and leaves the
  // editor configuration alone; replacing the whole row would lose it.
  ASSERT_TRUE(projects::save_project_editor_config_api(context, "site", "{\"e\":1}"));
  saved.site_title = "Title 2";
  ASSERT_TRUE(projects::save_project_metadata_api(context, "site", saved));
  auto loaded = projects::load_project_metadata_api(context, "site").value().value();
  EXPECT_EQ(loaded.site_title, "Title 2");
  EXPECT_EQ(loaded.custom_site_data_json, R"({"BTN_A":"x","FONT":"serif","LIMIT_AREA_SMALL":3})");
  EXPECT_EQ(projects::load_project_editor_config_api(context, "site").value(), "{\"e\":1}");

  // Unparsable settings are refused and the stored ones stay.
  saved.custom_site_data_json = "{not json";
  auto refused = projects::save_project_metadata_api(context, "site", saved);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ERR_INVALID_SITE_SETTINGS")) << refused.error();
  EXPECT_EQ(text(db, "SELECT system_config_json FROM projects"), R"({"FONT":"serif"})");

  // The key goes through the same split as a full save, so this one joins LIMIT_AREA_SMALL in the
  // image column.
  ASSERT_TRUE(projects::update_project_custom_key_api(context, "site", "LIMIT_AREA_LARGE", 800));
  // A JSON null is stored as a value: FONT stays in the object with null and isn't removed.
  ASSERT_TRUE(projects::update_project_custom_key_api(context, "site", "FONT", json::Value()));
  ASSERT_TRUE(projects::update_project_seo_api(context, "site", "SEO", "New desc"));
  ASSERT_TRUE(projects::update_project_adsense_api(context, "site", "<ins/>"));
  loaded = projects::load_project_metadata_api(context, "site").value().value();
  EXPECT_EQ(loaded.custom_site_data_json,
            R"({"BTN_A":"x","FONT":null,"LIMIT_AREA_LARGE":800,"LIMIT_AREA_SMALL":3})");
  EXPECT_EQ(loaded.site_title, "SEO");
  EXPECT_EQ(loaded.site_meta_description, "New desc");
  EXPECT_EQ(loaded.adsense_code, "<ins/>");
  // The SEO update writes the description in two places, the project row and the excerpt of
  // article 0.
  EXPECT_EQ(text(db, "SELECT excerpt FROM articles WHERE id = 0"), "New desc");

  // A key an older store kept in the wrong column moves to its own.
  ASSERT_TRUE(db.execute(R"(UPDATE projects SET system_config_json = '{"BTN_OLD":"o"}')"));
  ASSERT_TRUE(projects::update_project_custom_key_api(context, "site", "X", "y"));
  EXPECT_EQ(text(db, "SELECT translation_data_json || system_config_json FROM projects"),
            R"({"BTN_A":"x","BTN_OLD":"o"}{"X":"y"})");

  // Saving with no settings clears the three columns to empty objects; it doesn't mean "keep what
  // is there". The editor configuration again stays as it was.
  saved.custom_site_data_json = std::nullopt;
  ASSERT_TRUE(projects::save_project_metadata_api(context, "site", saved));
  EXPECT_EQ(text(db,
                 "SELECT translation_data_json || image_optimization_json || "
                 "system_config_json || editor_config_json FROM projects"),
            "{}{}{}{\"e\":1}");
}

TEST_F(Metadata, MissingRowsAndDatabases) {
  make_project("site");
  // The project has its tables but no metadata row yet. Both updates still report success, so
  // success alone doesn't prove that a row was changed.
  EXPECT_TRUE(projects::update_project_custom_key_api(context, "site", "K", "v"));
  EXPECT_TRUE(projects::update_project_seo_api(context, "site", "t", "d"));
  EXPECT_EQ(projects::load_project_editor_config_api(context, "site").value(), std::nullopt);
  auto missing = projects::load_project_metadata_api(context, "ghost");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Database file not found at: "));
  // Loading from an unknown project must not leave an empty folder or database behind.
  EXPECT_FALSE(std::filesystem::exists(project_folder("ghost")));
}

using Layouts = StoreTest;

TEST_F(Layouts, LayoutRowsAndBlockInstances) {
  auto db = make_project("site");
  // Block types live in global_assets.db, apart from the project, so that database has to be
  // filled before an instance can be saved.
  make_block_types({"toc"});
  EXPECT_EQ(projects::load_article_layout_api(context, "site", 5).value(), std::nullopt);
  // Row -1 has an object in each of its first two JSON columns and NULL in the last; rows 1 and 2
  // hold a base that is not JSON and one that is an array.
  ASSERT_TRUE(db.execute(
      R"(INSERT INTO article_layouts VALUES (-1, '{"bg_image":"a","z":[1, 2],"custom_theme":"t"}',)"
      R"( '{"bg_image":"b","bg_size":null}', NULL), (1, 'not json', NULL, 'x'), (2, '[1]', '{"q":1}', 'x'))"));
  // The second object is laid over the first, so bg_image changes from "a" to "b" and z is kept.
  // The last column then decides custom_theme, and its NULL replaces the "t" from the first
  // object.
  EXPECT_EQ(projects::load_article_layout_api(context, "site", -1).value(),
            R"({"bg_image":"b","bg_size":null,"custom_theme":null,"z":[1,2]})");
  // A base that can't be parsed loads as JSON null, and a base that isn't an object is returned as
  // it is, with nothing laid over it.
  EXPECT_EQ(projects::load_article_layout_api(context, "site", 1).value(), "null");
  EXPECT_EQ(projects::load_article_layout_api(context, "site", 2).value(), "[1]");
  ASSERT_TRUE(projects::save_article_layout_api(context, "site", -1, R"({"id":"x"})"));
  // bg_image and bg_size are gone, so saving a layout also stops the earlier second object from
  // showing through. custom_theme still comes from its own column.
  EXPECT_EQ(projects::load_article_layout_api(context, "site", -1).value(),
            R"({"custom_theme":null,"id":"x"})");

  EXPECT_TRUE(projects::get_block_instances_settings_api(context, "site").value().empty());
  ASSERT_TRUE(projects::save_block_instance_api(context, "site", "toc", 2, R"({"a":"1"})"));
  // The same type and number again replaces the earlier settings; the list at the end of the test
  // therefore has one entry, not two.
  ASSERT_TRUE(projects::save_block_instance_api(context, "site", "toc", 2, R"({"a":"2"})"));
  EXPECT_EQ(projects::load_block_instance_api(context, "site", "toc", 2).value(), R"({"a":"2"})");
  EXPECT_EQ(projects::load_block_instance_api(context, "site", "toc", 3).value(), std::nullopt);
  // Loading treats an unknown block type as nothing stored, while saving under it is an error,
  // because the type has to be looked up in the global database first.
  EXPECT_EQ(projects::load_block_instance_api(context, "site", "nope", 2).value(), std::nullopt);
  auto unknown = projects::save_block_instance_api(context, "site", "nope", 1, "{}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "Block type 'nope' not found in global_assets.db: Query returned no rows");
  EXPECT_EQ(projects::get_block_instances_settings_api(context, "site").value(),
            std::vector<std::string>{R"({"a":"2"})"});
}

using Browser = StoreTest;

TEST_F(Browser, StructureAndTableData) {
  auto db = make_project("site");
  auto structure = database::get_local_db_structure(context, "site", "project").value();
  std::set<std::string> tables;
  for (const auto& info : structure.as_array()) tables.insert(info.find("name")->as_string());
  EXPECT_EQ(tables.size(), 9u);
  EXPECT_FALSE(tables.contains("sqlite_sequence"));
  for (const auto& info : structure.as_array()) {
    if (info.find("name")->as_string() != "taxonomies") continue;
    EXPECT_EQ(info.find("count")->as_number().as_i64(), 2);
    EXPECT_EQ(json::write(*info.find("columns")),
              R"([{"col_type":"INTEGER","name":"id"},{"col_type":"TEXT","name":"key"},)"
              R"({"col_type":"TEXT","name":"label"}])");
  }
  // A limit of 2 and an offset of 1 over the two seeds leave one row, category.
  auto page = database::get_local_db_table_data(context, "site", "taxonomies", "", 2, 1).value();
  EXPECT_EQ(
      json::write(page),
      R"({"columns":["id","key","label"],"rows":[{"id":2,"key":"category","label":"Category"}]})");
  // SQLite accepts OFFSET only together with LIMIT, so an offset without a limit needs a query of
  // its own form and is checked separately.
  auto from_offset =
      database::get_local_db_table_data(context, "site", "taxonomies", "", std::nullopt, 1);
  ASSERT_TRUE(from_offset) << from_offset.error();
  EXPECT_EQ(from_offset->find("rows")->as_array().size(), 1u);

  // The name check is stricter than SQLite, which would find articles under any capitalisation.
  EXPECT_EQ(database::get_local_db_table_data(context, "site", "Articles", "", {}, {}).error(),
            "Unauthorized table name");
  EXPECT_EQ(
      database::get_local_db_table_data(context, "site", "x\"; DROP TABLE articles; --", "", {}, {})
          .error(),
      "Unauthorized table name");
  // file_assets passes the name check and is only then reported as missing by SQLite, so the two
  // kinds of error come from different stages.
  EXPECT_EQ(database::get_local_db_table_data(context, "site", "file_assets", "", {}, {}).error(),
            "no such table: file_assets");
  EXPECT_EQ(
      database::get_local_db_table_data(context, "site", "articles", "global", {}, {}).error(),
      "no such table: articles");
  // A hostile table name in the database itself is listed, quoted harmlessly.
  ASSERT_TRUE(db.execute(R"(CREATE TABLE "x""; DROP TABLE articles; --" (v))"));
  // An empty database type selects the project database, just as "project" did above; "global"
  // selects the other one.
  structure = database::get_local_db_structure(context, "site", "").value();
  EXPECT_EQ(structure.as_array().size(), 10u);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'articles'"), 1);
}

TEST_F(Browser, GuardedQueries) {
  auto db = make_project("site");
  // CAST turns the bytes 61 FF 62 into text that isn't valid UTF-8, and 1e999 is too large for a
  // REAL and is stored as infinity. JSON can hold neither.
  ASSERT_TRUE(
      db.execute("INSERT INTO articles (id, slug, title, status, content) VALUES (1, 'a', 'A', 1, "
                 "CAST(X'61FF62' AS TEXT)), (2, 'b', 'B', 0, NULL);"
                 "CREATE TABLE reals (r REAL); INSERT INTO reals VALUES (1e999), (2.5);"));
  auto query = [&](std::string table, std::vector<std::string> columns,
                   std::optional<std::string> filter, std::optional<json::Value> value) {
    return database::query_project_data_api(context, "site", table, columns, filter, value);
  };
  // The stray byte comes back as U+FFFD, whose UTF-8 form is EF BF BD. The literal is split before
  // the b because a hex escape would otherwise take it as another digit. Keys are sorted, so
  // content precedes id although id was asked for first.
  EXPECT_EQ(query("articles", {"id", "content"}, "status", 1).value().text,
            "[{\"content\":\"a\xEF\xBF\xBD"
            "b\",\"id\":1}]");
  // A JSON true is compared as the integer 1, so it finds the same article.
  EXPECT_EQ(query("articles", {"id"}, "status", true).value().text, R"([{"id":1}])");
  // A filter column without a value matches neither status 1 nor status 0; the filter isn't
  // dropped.
  EXPECT_EQ(query("articles", {"id"}, "status", std::nullopt).value().text, "[]");
  // Without a filter column the value 5 is ignored and both rows come back, the infinite one as
  // null.
  EXPECT_EQ(query("reals", {"r"}, std::nullopt, 5).value().text,
            R"([{"r":null},{"r":2.5}])");
  struct Refusal {
    std::string table;
    std::vector<std::string> columns;
    std::optional<std::string> filter;
    std::string error;
  };
  // The messages that start with "Error:" come from checks made before any SQL runs. The others
  // are SQLite's own: a well-formed name that doesn't exist gets that far, and so does an empty
  // column list, which leaves nothing between SELECT and FROM.
  const Refusal refusals[] = {
      {"projects",
       {"custom_site_data_json"},
       {},
       "Error: 'custom_site_data_json' is no longer "
       "supported in this schema. Please query translation_data_json or image_optimization_json "
       "instead."},
      {"x\"; DROP TABLE articles; --", {"id"}, {}, "Error: Invalid table name"},
      {"articles", {"id", "a b"}, {}, "Error: Invalid column name"},
      {"articles", {""}, {}, "Error: Invalid column name"},
      {"articles", {"id"}, "status;", "Error: Invalid filter column name"},
      {"articles", {"nosuch"}, {}, "no such column: nosuch"},
      {"articles", {}, {}, "near \"FROM\": syntax error"},
      {"nosuch", {"id"}, {}, "no such table: nosuch"},
  };
  for (const auto& refusal : refusals) {
    auto answer = query(refusal.table, refusal.columns, refusal.filter, json::Value(1));
    ASSERT_FALSE(answer) << refusal.table;
    EXPECT_EQ(answer.error(), refusal.error);
  }
  // Letters beyond ASCII and a leading digit are allowed in an identifier.
  EXPECT_TRUE(storage::is_valid_identifier("記事_1"));
  EXPECT_TRUE(storage::is_valid_identifier("1abc"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM articles"), 2);
}

}  // namespace
}  // namespace quorvane::api
