// The build data as the interface receives it, from a fixture project and from
// databases with one fault each.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "build_data/fixture_project.hpp"
#include "build_data/project_build_data.hpp"
#include "dispatch/command_harness.hpp"
#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Built from the source directory given at compile time, so a regenerated answer lands in the
// source tree whatever folder the tests run from. One test compares the live answer with this file
// and another reads its field names from it.
const fs::path golden_path =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/build_data/project_build_data.golden.json";

// Binary mode keeps the bytes as they are on disk, line endings included. A file that cannot be
// opened gives an empty string and no error here, so callers have to notice it from the content,
// as the check for an empty field list does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lists whose row order the database does not promise, sorted by their
// text so that a comparison sees only their content.
json::Value without_unpromised_order(json::Value data) {
  // The articles list is not named here, so its order stays part of the comparison. A new list
  // read without a fixed order has to be added, or the golden comparison may fail from one run to
  // the next.
  for (const char* key : {"block_instances", "project_assets", "taxonomy_stats"}) {
    auto& object = data.as_object();
    auto found = object.find(key);
    // A list that is absent or of another kind is passed over, which leaves it to expect_same to
    // report the difference under its path.
    if (found == object.end() || !found->second.is_array()) continue;
    auto& rows = found->second.as_array();
    // Rows with equal text are interchangeable, so it does not matter which of them the sort puts
    // first.
    std::sort(rows.begin(), rows.end(), [](const json::Value& left, const json::Value& right) {
      return json::write(left) < json::write(right);
    });
  }
  return data;
}

// Reports every differing member with its path, so a change names the field.
void expect_same(const std::string& path, const json::Value& expected, const json::Value& actual) {
  if (expected.is_object() && actual.is_object()) {
    // Collecting the keys of both sides finds members that were dropped as well as members that
    // were added. Walking the expected keys alone would miss the second kind.
    std::set<std::string> keys;
    for (const auto& [key, value] : expected.as_object()) keys.insert(key);
    for (const auto& [key, value] : actual.as_object()) keys.insert(key);
    for (const auto& key : keys) {
      const json::Value* left = expected.find(key);
      const json::Value* right = actual.find(key);
      if (left == nullptr || right == nullptr) {
        ADD_FAILURE() << path << "." << key << (left ? " is missing" : " is not expected");
        // One side has no value to descend into, so the null pointer must not reach the recursive
        // call below. The remaining keys are still compared.
        continue;
      }
      expect_same(path + "." + key, *left, *right);
    }
    return;
  }
  if (expected.is_array() && actual.is_array()) {
    const auto& left = expected.as_array();
    const auto& right = actual.as_array();
    EXPECT_EQ(left.size(), right.size()) << path << " length";
    // The loop stops at the shorter list, which keeps the index in range after a length mismatch.
    // With 3 expected rows and 2 actual ones, the length is reported and rows 0 and 1 are still
    // compared.
    for (std::size_t index = 0; index < std::min(left.size(), right.size()); ++index) {
      expect_same(path + "[" + std::to_string(index) + "]", left[index], right[index]);
    }
    return;
  }
  // Scalars end up here, and so do two values of different kinds, such as an object against null;
  // their texts differ, so the mismatch is reported at this path, for example $.articles[1].title.
  EXPECT_EQ(json::write(expected), json::write(actual)) << path;
}

class ProjectBuildDataTest : public StoreTest {
 protected:
  // The name is pasted into the JSON text without escaping, so a quote or backslash in it would
  // break the request. The names used in these tests hold neither.
  Answer build_data(const std::string& project = "fixture") {
    return call_command("get_project_build_data_api", R"({"projectName":")" + project + R"("})");
  }
  // EXPECT_TRUE is used because the fatal form cannot stand in a function that returns a value.
  // After a failed command the code therefore still goes on to parse the answer, and the recorded
  // failure carries the raw text.
  json::Value fixture_answer() {
    auto db = make_project("fixture");
    fill_fixture_project(db);
    Answer answer = build_data();
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.value();
  }
};

TEST_F(ProjectBuildDataTest, MatchesTheGoldenAnswerFieldByField) {
  auto db = make_project("fixture");
  fill_fixture_project(db);
  Answer answer = build_data();
  ASSERT_TRUE(answer.ok) << answer.json;
  // Compact, with every object's keys in byte order: parsing sorts the members,
  // writing compacts, and the text must come back unchanged.
  const json::Value parsed = answer.value();
  // This compares the raw answer, before any list is sorted for the golden file, so it covers the
  // exact text the command sent.
  EXPECT_EQ(json::write(parsed), answer.json);

  const json::Value actual = without_unpromised_order(parsed);
  // The mere presence of the variable counts, whatever its value. The stream is a temporary that
  // closes at the end of its statement, so the file is complete when it is read back below. In
  // such a run the golden comparison checks the answer against itself, and the change to the file
  // has to be judged by reading its diff.
  if (std::getenv("QUORVANE_REGENERATE_GOLDEN") != nullptr) {
    std::ofstream(golden_path, std::ios::binary) << json::write_pretty(actual) << "\n";
  }
  auto golden = json::parse(read_file(golden_path));
  ASSERT_TRUE(golden) << golden.error();
  expect_same("$", *golden, actual);
}

TEST_F(ProjectBuildDataTest, CarriesTheRulesTheSiteDependsOn) {
  const json::Value data = fixture_answer();
  const auto& articles = data.find("articles")->as_array();
  std::vector<std::int64_t> ids;
  // The ids are collected in the order of the answer, so the comparison proves both order and
  // content. Row 7 has article_type 3 and must be absent. The checks below rely on this result:
  // articles[1] is the row with id 2.
  for (const auto& article : articles) ids.push_back(*article.find("id")->as_number().as_i64());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6})) << "ascending, no template";

  EXPECT_EQ(json::write(*articles[1].find("taxonomies")),
            R"({"category":["updates"],"tag":["news","release"]})");
  // The home row has no terms and gets an empty object, not null, so a reader can look up a
  // taxonomy without a null check.
  EXPECT_EQ(json::write(*articles[0].find("taxonomies")), "{}");
  // The two NULL columns are treated differently: direct_html turns into an empty string, while
  // modified_date stays null.
  EXPECT_EQ(articles[0].find("direct_html")->as_string(), "") << "NULL direct_html";
  EXPECT_TRUE(articles[2].find("modified_date")->is_null());
  EXPECT_TRUE(articles[0].find("layouts_json")->is_null()) << "no layout row";
  EXPECT_EQ(articles[1].find("layouts_json")->as_string(), R"({"columns": [], "blocks": []})")
      << "stored text passes unchanged";
  EXPECT_EQ(json::write(*articles[1].find("use_custom_layout")), "1") << "an integer, not a flag";
  EXPECT_TRUE(articles[3].find("exclude_from_recent")->as_bool());

  std::set<std::string> stats;
  for (const auto& stat : data.find("taxonomy_stats")->as_array()) stats.insert(json::write(stat));
  // Six articles, ids 2 to 7, carry "news", yet the count is 2. The draft 3, the excluded post 4,
  // article 5 of type 2 and the template 7 drop out, which leaves 2 and 6.
  EXPECT_EQ(stats, (std::set<std::string>{R"({"count":2,"key":"tag","name":"news"})",
                                          R"({"count":1,"key":"tag","name":"release"})",
                                          R"({"count":1,"key":"category","name":"updates"})"}))
      << "only published, listed posts count";
  // Two rows belong to the site-wide id -1 and two to article 2. Rows that share an asset but
  // differ in size stay separate.
  EXPECT_EQ(data.find("project_assets")->as_array().size(), 4u);

  const json::Value& project = *data.find("project");
  // The three settings columns become one flat object in which the system config overrides the
  // translation data, so SITE_BODY_FONT is "sans" and not "serif". Keys are sorted inside nested
  // objects too, but arrays keep their order: NESTED.a remains [2,1].
  EXPECT_EQ(project.find("custom_site_data_json")->as_string(),
            R"({"FONT_LOAD_LINK":"","IMAGE_OPTIMIZATION_FORMAT":"webp","LABEL_TAGS":"Tags",)"
            R"("LIMIT_LARGE":1600,"NESTED":{"a":[2,1],"b":1},"SITE_BODY_FONT":"sans"})");
  // Values from the other columns replace those of the same name in the layout text: bg_image
  // "stale" gives way to the one in background_json, and custom_theme "from-layout" to "dark".
  EXPECT_EQ(project.find("global_layout_json")->as_string(),
            R"({"bg_attachment":"fixed","bg_image":"aaaaaaaaaaaaaaaa","bg_repeat":"no-repeat",)"
            R"("bg_size":"cover","blocks":[{"id":"article-body-1","visible":true},)"
            R"({"id":"recent-posts-2","visible":true}],"columns":[{"blocks":["article-body-1",)"
            R"("recent-posts-2"],"width":"1fr"}],"custom_theme":"dark","header_rows":[],)"
            R"("site_max_width":1200})");
}

// The field lists of the site generator's record types, read from its source.
std::set<std::string> interface_fields(const std::string& source, const std::string& name) {
  // The body runs to the first closing brace, so an interface read this way must not hold a nested
  // object type, and exactly one space must stand between its name and the opening brace. The name
  // goes into the pattern as it is.
  const std::regex declaration("export interface " + name + R"( \{([^}]*)\})");
  std::smatch match;
  // An empty set means the declaration was not found. Callers assert that the set is not empty,
  // because a loop over no fields would pass without checking anything.
  if (!std::regex_search(source, match, declaration)) return {};
  std::set<std::string> fields;
  // The iterator below keeps positions inside this string, so it needs a named copy that outlives
  // the loop; a temporary would leave those positions dangling.
  const std::string body = match[1].str();
  // Takes the word before a colon, with or without the optional mark, so "excerpt?: string" gives
  // excerpt. Any other word followed by a colon in the body, even in a comment, would count as a
  // field as well.
  const std::regex field(R"((\w+)\??:)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), field);
       it != std::sregex_iterator(); ++it) {
    fields.insert((*it)[1].str());
  }
  return fields;
}

// Works on the stored golden answer and runs no command. It speaks for the live answer only
// together with the golden comparison above, which ties the two to each other.
TEST_F(ProjectBuildDataTest, GoldenAnswerHoldsEveryFieldTheSiteGeneratorReads) {
  const std::string types = read_file(fs::path(QUORVANE_SOURCE_DIR) / "ui/src/site/types.ts");
  auto golden = json::parse(read_file(golden_path));
  ASSERT_TRUE(golden) << golden.error();

  // Fields of Article that the interface makes itself from other sources: the
  // layouts from `layouts_json` and the block settings, the published copies
  // from the deployed database, the display switches from the layout's blocks.
  const std::set<std::string> derived_by_interface = {
      "published_content",  "layout",
      "published_layout",   "custom_comment_id",
      "show_header",        "show_sidebar",
      "show_profile",       "show_tags",
      "show_nav",           "comments_load_on_click",
      "thumbnail_file_name"};
  const auto article_fields = interface_fields(types, "Article");
  ASSERT_FALSE(article_fields.empty()) << "the Article type was not found";
  for (const auto& article : golden->find("articles")->as_array()) {
    for (const auto& field : article_fields) {
      if (derived_by_interface.contains(field)) continue;
      // Presence is enough: a member whose value is null passes, since find gives a null pointer
      // only for a key that is not there.
      EXPECT_NE(article.find(field), nullptr) << "article field " << field;
    }
  }
  const auto asset_fields = interface_fields(types, "RegisteredAsset");
  ASSERT_FALSE(asset_fields.empty()) << "the RegisteredAsset type was not found";
  for (const auto& asset : golden->find("project_assets")->as_array()) {
    for (const auto& field : asset_fields) {
      // Only an original published as it is names a file of its own.
      if (field == "file_name") continue;
      EXPECT_NE(asset.find(field), nullptr) << field;
    }
  }
  for (const char* field : {"project_id", "site_title", "adsense_code"}) {
    EXPECT_NE(golden->find("project")->find(field), nullptr) << "project field " << field;
  }
}

struct LayoutCase {
  const char* name;
  std::optional<std::string> layouts_json;  // none: no site-wide row
  std::optional<std::string> background_json;
  std::optional<std::string> custom_theme;
  std::optional<std::string> expected;  // none: no layout text
};

TEST_F(ProjectBuildDataTest, SiteWideLayoutCases) {
  // An absent expected value and the text "null" are different results: the first means there is
  // no site-wide row, the second that the row's layout text is empty or not JSON. In "background
  // replaces", bg_size goes from "auto" to "cover", bg_image is added, "a" is kept and the theme
  // column is written last. An array cannot take members, so background and theme leave it alone.
  const std::vector<LayoutCase> cases = {
      {"no row", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty text", "", std::nullopt, "t", "null"},
      {"not JSON", "{oops", R"({"bg_size":"cover"})", "t", "null"},
      {"an array stays bare", "[1, 2,  3]", R"({"bg_size":"cover"})", "t", "[1,2,3]"},
      {"keys sorted, theme null", R"({ "b": 1, "a": {"z": 0, "y": 1} })", std::nullopt,
       std::nullopt, R"({"a":{"y":1,"z":0},"b":1,"custom_theme":null})"},
      {"background replaces", R"({"bg_size":"auto","a":1})",
       R"({"bg_size":"cover","bg_image":"h"})", "dark",
       R"({"a":1,"bg_image":"h","bg_size":"cover","custom_theme":"dark"})"},
      {"background not an object", R"({"a":1})", "[1]", "dark", R"({"a":1,"custom_theme":"dark"})"},
      {"background not JSON", R"({"a":1})", "nope", std::nullopt, R"({"a":1,"custom_theme":null})"},
      {"column theme wins over both", R"({"custom_theme":"layout"})",
       R"({"custom_theme":"background"})", std::nullopt, R"({"custom_theme":null})"},
      {"theme text is not parsed", R"({})", std::nullopt, R"({"x":1})",
       R"({"custom_theme":"{\"x\":1}"})"},
  };
  for (const auto& test : cases) {
    auto db = make_project("layouts");
    // The cases share one project name, so the table is emptied first; a site-wide row from an
    // earlier case would otherwise decide the result of "no row".
    ASSERT_TRUE(db.execute("DELETE FROM article_layouts"));
    if (test.layouts_json) {
      auto insert = db.prepare(
                          "INSERT INTO article_layouts (article_id, layouts_json, background_json, "
                          "custom_theme) VALUES (-1, ?1, ?2, ?3)")
                        .value();
      // An optional without a value is bound as NULL, so a case can leave out the background or
      // the theme and still have a row.
      ASSERT_TRUE(insert.bind_all(*test.layouts_json, test.background_json, test.custom_theme));
      ASSERT_TRUE(insert.run());
    }
    EXPECT_EQ(build_data::build_global_layout_json(db), test.expected) << test.name;
  }
}

TEST_F(ProjectBuildDataTest, ProjectRowWithoutSettingsOrLayoutAndAMissingRow) {
  auto db = make_project("plain");
  ASSERT_TRUE(db.execute(
      "INSERT INTO projects (name, site_title, project_id, adsense_code) VALUES "
      "('plain', 'Plain', 7, '<ins></ins>');"
      "INSERT INTO articles (id, slug, title, date, status, use_custom_layout, article_type) "
      "VALUES (1, 's', 'T', 1, 1, 0, 1);"));
  Answer answer = build_data("plain");
  ASSERT_TRUE(answer.ok) << answer.json;
  const json::Value data = answer.value();
  // With all three settings columns NULL the merged settings are the text "{}", whereas a site
  // without a layout row gets null. A consumer can parse the first unconditionally but has to test
  // the second.
  EXPECT_EQ(json::write(*data.find("project")),
            R"({"account_id":null,"adsense_code":"<ins></ins>","custom_site_data_json":"{}",)"
            R"("global_layout_json":null,"project_id":7,"site_meta_description":null,)"
            R"("site_title":"Plain"})");

  // Removing the project row while the article stays shows that its absence is an answer with a
  // null project and not an error.
  ASSERT_TRUE(db.execute("DELETE FROM projects"));
  answer = build_data("plain");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.value().find("project")->is_null());
  EXPECT_EQ(answer.value().find("articles")->as_array().size(), 1u)
      << "the other lists are still read";
}

TEST_F(ProjectBuildDataTest, TextsRoundTripWhateverTheyHold) {
  auto db = make_project("texts");
  // The NUL is appended as a single character because inside the literal it would end the text
  // handed to the string constructor. The space after \x07 ends the hex escape. The emoji lies
  // beyond U+FFFF, so JSON would need a surrogate pair to escape it.
  const std::string content = std::string("quote \" backslash \\ tab \t nul ") + '\0' +
                              " bell \x07 line\nsep \u2028 emoji \U0001F600 </script>";
  auto insert = db.prepare(
                      "INSERT INTO articles (id, slug, title, content, date, status, "
                      "use_custom_layout, article_type) VALUES (1, 's', ?1, ?2, 1, 1, 0, 1)")
                    .value();
  // Binding the values keeps quotes and the NUL out of the SQL text, where they would end a
  // literal or the statement early.
  ASSERT_TRUE(insert.bind_all("Ti\"tle", content));
  ASSERT_TRUE(insert.run());
  Answer answer = build_data("texts");
  ASSERT_TRUE(answer.ok) << answer.json;
  const json::Value data = answer.value();
  const json::Value& article = data.find("articles")->as_array().at(0);
  EXPECT_EQ(article.find("content")->as_string(), content);
  EXPECT_EQ(article.find("title")->as_string(), "Ti\"tle");
}

// The sql breaks a project that is otherwise readable, and error is compared as the whole message,
// not as a part of it.
struct FaultCase {
  const char* name;
  const char* sql;
  const char* error;
};

TEST_F(ProjectBuildDataTest, AnUnreadableColumnFailsTheWholeAnswer) {
  // The index is the column's place in the query that reads it, not in the table: date is 4 and
  // status 7, counted from zero. Reordering a query's columns changes these texts. It also decides
  // which fault is reported when there are two, so date wins although the UPDATE names status
  // first. In the UTF-8 case 0x61 is a plain "a" and 0xff can occur in no valid text; the CAST
  // relabels the bytes without checking them.
  const std::vector<FaultCase> cases = {
      {"NULL date", "UPDATE articles SET date = NULL",
       "Invalid column type Null at index: 4, name: date"},
      {"NULL status", "UPDATE articles SET status = NULL",
       "Invalid column type Null at index: 7, name: status"},
      {"NULL use_custom_layout", "UPDATE articles SET use_custom_layout = NULL",
       "Invalid column type Null at index: 8, name: use_custom_layout"},
      {"first bad column wins", "UPDATE articles SET status = NULL, date = NULL",
       "Invalid column type Null at index: 4, name: date"},
      {"blob title", "UPDATE articles SET title = X'00ff'",
       "Invalid column type Blob at index: 2, name: title"},
      {"content not UTF-8", "UPDATE articles SET content = CAST(X'61ff' AS TEXT)",
       "Invalid UTF-8 text at index: 3, name: content"},
      {"NULL project id", "UPDATE projects SET project_id = NULL",
       "Invalid column type Null at index: 3, name: project_id"},
      {"NULL target width", "UPDATE project_assets SET target_width = NULL",
       "Invalid column type Null at index: 2, name: target_width"},
  };
  for (const auto& test : cases) {
    auto db = make_project("faults");
    // Clears and refills the tables for each case, so that the fault applied next is the only one
    // and cannot be hidden by the one before.
    ASSERT_TRUE(db.execute(
        "DELETE FROM projects; DELETE FROM articles; DELETE FROM project_assets;"
        "DELETE FROM assets_dictionary;"
        "INSERT INTO projects (name, site_title, project_id) VALUES ('faults', 'F', 1);"
        "INSERT INTO articles (id, slug, title, content, date, status, use_custom_layout, "
        "article_type) VALUES (1, 's', 'T', 'c', 1, 1, 0, 1);"
        "INSERT INTO assets_dictionary (id, asset_hash, target_format) VALUES (1, 'h', 1);"
        "INSERT INTO project_assets (article_id, asset_id, size, target_width, target_format) "
        "VALUES (1, 1, 1, 100, 1);"));
    ASSERT_TRUE(db.execute(test.sql)) << test.name;
    Answer answer = build_data("faults");
    EXPECT_FALSE(answer.ok) << test.name;
    EXPECT_EQ(answer.error(), test.error) << test.name;
  }
}

// A site whose images were recorded before the height was kept: the rows have
// no height until the build reads it from each variant file's header. A file
// that cannot be read leaves its row as it was; the image is never made again.
TEST_F(ProjectBuildDataTest, ImagesRecordedBeforeHeightsWereKeptGetThemFromTheirFiles) {
  // The folder and database are made by hand instead of through make_project, because the tables
  // below must lack the target_height column.
  fs::create_directories(project_folder("older"));
  {
    auto db = open(project_db("older"));
    ASSERT_TRUE(db.execute(R"sql(
      CREATE TABLE projects (name TEXT PRIMARY KEY, site_title TEXT NOT NULL,
        site_meta_description TEXT, account_id TEXT, project_id INTEGER,
        translation_data_json TEXT, image_optimization_json TEXT, system_config_json TEXT,
        last_deployed_data TEXT, adsense_code TEXT);
      CREATE TABLE assets_dictionary (id INTEGER PRIMARY KEY AUTOINCREMENT,
        asset_hash TEXT UNIQUE NOT NULL, target_width INTEGER, target_format INTEGER,
        file_size INTEGER, created_at INTEGER);
      CREATE TABLE project_assets (article_id INTEGER NOT NULL, asset_id INTEGER NOT NULL,
        size INTEGER NOT NULL, target_width INTEGER, target_format INTEGER, file_size INTEGER,
        PRIMARY KEY(article_id, asset_id, size));
      INSERT INTO projects (name, site_title, project_id) VALUES ('older', 'Older', 5);
      INSERT INTO assets_dictionary (id, asset_hash, target_format) VALUES
        (1, 'aaaaaaaaaaaaaaaa', 1), (2, 'bbbbbbbbbbbbbbbb', 2);
      INSERT INTO project_assets (article_id, asset_id, size, target_width, target_format)
      VALUES (3, 1, 2, 64, 1), (-1, 1, 2, 64, 1), (3, 1, 4, 32, 3), (3, 2, 2, 20, 1);
    )sql"));
  }
  // The files match the rows by hash and size: size 2 is the "_medium" name and size 4 the
  // "_original" one. The hand-written container for the second hash is 24 bytes long: 8 for the
  // RIFF tag and its length field, then the 16 that field announces (0x10). Its length is passed
  // explicitly because the bytes contain NULs.
  const fs::path variants = folders::build_dir("older").value() / "assets" / "media";
  fs::create_directories(variants);
  const fs::path media = fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/media";
  // The medium variant is a WebP of 64 x 48; the original's own size holds a
  // JPEG of 32 x 24 under the same ".webp" name, as variants of JPEG originals
  // are kept.
  fs::copy_file(media / "lossy.webp", variants / "aaaaaaaaaaaaaaaa_medium.webp");
  fs::copy_file(media / "cmyk.jpg", variants / "aaaaaaaaaaaaaaaa_original.webp");
  // A container whole to its last byte (so it is not taken for a file a power
  // cut left short and made again) whose only chunk holds no picture.
  std::ofstream(variants / "bbbbbbbbbbbbbbbb_medium.webp", std::ios::binary)
      << std::string_view("RIFF\x10\0\0\0WEBPJUNK\x04\0\0\0abcd", 24);
  // Taken before any command runs, so an equal time at the end shows that the file was read and
  // not written anew.
  const auto written_before = fs::last_write_time(variants / "aaaaaaaaaaaaaaaa_medium.webp");

  // The site is opened (its schema brought up to date), then published.
  ASSERT_TRUE(call_command("initialize_project_database_api", R"({"projectName":"older"})").ok);
  const Answer answer =
      call_command("get_project_build_data_api", R"({"projectName":"older","forPublish":true})");
  ASSERT_TRUE(answer.ok) << answer.json;

  std::map<std::string, std::string> heights;
  for (const json::Value& row : answer.value().find("project_assets")->as_array()) {
    const std::string key =
        row.find("asset_hash")->as_string().substr(0, 1) + "/" + json::write(*row.find("size"));
    const std::string height = json::write(*row.find("target_height"));
    // Articles 3 and -1 both use the medium file of the first asset, so the key a/2 comes up
    // twice. The second row is not stored but must carry the same height as the first.
    if (!heights.emplace(key, height).second) {
      EXPECT_EQ(heights[key], height) << key;
    }
  }
  // Four rows fold into three keys. The 24 of a/4 comes from a JPEG under a ".webp" name, so the
  // header has to be recognised by its content and not by the file's extension.
  EXPECT_EQ(heights,
            (std::map<std::string, std::string>{
                {"a/2", "48"}, {"a/4", "24"}, {"b/2", "null"},  // its file has no readable header
            }));
  EXPECT_EQ(fs::last_write_time(variants / "aaaaaaaaaaaaaaaa_medium.webp"), written_before);

  // The answer alone would not show whether the heights were saved, so the count is taken from the
  // database itself.
  auto db = open(project_db("older"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM project_assets WHERE target_height = 48"), 2)
      << "both articles that use the file get its height";
}

TEST_F(ProjectBuildDataTest, AMissingDatabaseIsReportedAndNotCreated) {
  // The project folder exists and only the database file is absent, so the error concerns the
  // file. SQLite creates a missing file when it is opened with the default flags, which is why its
  // absence is checked again after the call.
  fs::create_directories(project_folder("absent"));
  ::testing::internal::CaptureStdout();
  Answer answer = build_data("absent");
  // Output is held back until the capture is collected, so this comes before the checks, which can
  // then print the captured text on failure.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Database file not found at: " + project_db("absent").string());
  EXPECT_FALSE(fs::exists(project_db("absent")));
  EXPECT_NE(printed.find("[DEBUG_DEPLOY_INIT] Resolving DB Path on Deploy. Project: 'absent' | "
                         "Active Account: '' | Resolved DB Path: '" +
                         project_db("absent").string() + "' | Physical File Exists: false\n"),
            std::string::npos)
      << printed;

  answer = build_data("../escape");
  EXPECT_FALSE(answer.ok) << "a name that is not a project name never becomes a path";
}

}  // namespace
}  // namespace quorvane::testing
