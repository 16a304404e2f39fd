/*
 * Runs project creation, listing and domain lookup through the command functions and then reads
 * the resulting SQLite files directly. One JSON fixture feeds most tests: it is parsed into blog
 * data, written by the creation into the project's own database, and compared there column by
 * column. Block types live in the shared global_assets.db, so a test that expects saved blocks
 * registers their types before creating. The remaining tests cover refused names, existing
 * projects, a rollback in the middle and the effect of the selected account.
 */
#include <fstream>
#include <functional>

#include "api/articles/commands.hpp"
#include "api/projects/commands.hpp"
#include "projects/local_projects.hpp"
#include "records/records.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::api::projects {
namespace {

using Projects = quorvane::testing::StoreTest;
using quorvane::projects::list_local_project_domains;
using quorvane::projects::list_local_projects;
using quorvane::projects::LocalProjectEntry;

// A small site: the home page, two posts with terms, a fixed page with its own
// layout, and a site layout naming known, folded and unknown block types.
constexpr std::string_view fixture_blog_data = R"({
  "project_id": 42, "account_id": "acc", "site_title": "My site",
  "site_description": "About it",
  "custom_site_data": {"BTN_MORE": "More", "LIMIT_AREA_LARGE": "9", "CUSTOM_DOMAIN": " ex.com "},
  "layout": {"columns": [{"width": "1fr"}], "bg_image": "bg.png", "custom_theme": "dark",
    "blocks": [
      {"id": "toc-1", "visible": true, "metadata": {"title": "Contents"}},
      {"id": "taxonomy-tag-2", "visible": true},
      {"id": "form-block-contact-3", "visible": true},
      {"id": "toc", "visible": true},
      {"id": "nosuchtype-1", "visible": true}]},
  "articles": [
    {"id": 0, "slug": "", "title": "Home", "article_type": 0, "date": "2024-03-05"},
    {"id": 1, "slug": "first", "title": "First", "article_type": 1, "status": 1,
     "date": "2024-03-05", "thumbnail_source": "media/0123456789ABCDEF_large.webp",
     "taxonomies": {"tag": ["a", " a ", "  ", "b"], "series": ["s1"]}},
    {"id": 2, "slug": "second", "title": "Second", "article_type": 1, "date": "2024/03/05",
     "thumbnail_source": "photo.png"},
    {"id": 3, "slug": "about", "title": "About", "article_type": 2, "use_custom_layout": 2,
     "taxonomies": {"tag": ["ignored"]},
     "layout": {"columns": [], "blocks": [{"id": "toc-7", "visible": true}]}}]
})";

// Parses the text anew on each call, so every test gets its own copy, and goes through the same
// kind of argument reading that turns JSON into blog data.
records::BlogData fixture() {
  auto value = json::parse(fixture_blog_data);
  EXPECT_TRUE(value) << value.error();
  auto data = records::read_blog_data_argument(*value);
  EXPECT_TRUE(data) << data.error();
  return *data;
}

TEST_F(Projects, CreationWritesTheWholeRecordInOrder) {
  // Only these three types exist in the store. Of the five blocks in the site layout, "toc" has no
  // instance number and nosuchtype is not registered, so neither is saved. The longer ids fold to
  // their type: taxonomy-tag-2 becomes taxonomy number 2 and form-block-contact-3 becomes
  // form-block number 3.
  make_block_types({"toc", "taxonomy", "form-block"});
  auto log = create_new_project_api(context, "site", fixture(), "en");
  ASSERT_TRUE(log) << log.error();
  const std::string path = project_db("site").string();
  // The log is compared whole, so order counts as well as wording. An article's own layout blocks
  // come before the line of the article itself: toc number 7 precedes article 3.
  std::vector<std::string> expected = {
      "[DEBUG_PROJECT_CREATOR_INIT] Initiating creation. Project: 'site' | Active Account: '' | "
      "Target DB Path: '" +
          path + "'",
      "[project_creator] Database schema initialized successfully.",
      "[project_creator] Project metadata saved for name: site",
      "[project_creator] Saved block_instance. Name: toc, No: 1",
      "[project_creator] Saved block_instance. Name: taxonomy, No: 2",
      "[project_creator] Saved block_instance. Name: form-block, No: 3",
      "[project_creator] Saved article. ID: 0, Title: 'Home'",
      "[project_creator] Saved article. ID: 1, Title: 'First'",
      "[project_creator] Saved article. ID: 2, Title: 'Second'",
      "[project_creator] Saved block_instance. Name: toc, No: 7",
      "[project_creator] Saved article. ID: 3, Title: 'About'",
      "[project_creator] Transaction committed successfully.",
      "[DEBUG_PROJECT_CREATOR_FINISH] Transaction committed. Target DB Path: '" + path +
          "' | Physical File Exists: true"};
  EXPECT_EQ(*log, expected);

  auto db = open(project_db("site"));
  auto global = open(home.roaming() / "global_assets.db");
  // The site's custom data is split by key over three columns: BTN_MORE goes to the translations,
  // LIMIT_AREA_LARGE to the image settings and CUSTOM_DOMAIN to the system settings. Values are
  // stored untouched, so the spaces around ex.com remain.
  EXPECT_EQ(text(db,
                 "SELECT translation_data_json || image_optimization_json || "
                 "system_config_json FROM projects WHERE name = 'site'"),
            R"({"BTN_MORE":"More"}{"LIMIT_AREA_LARGE":"9"}{"CUSTOM_DOMAIN":" ex.com "})");
  // The row with article_id -1 holds the layout of the site itself. Background members the fixture
  // does not give are written as null rather than left out.
  EXPECT_EQ(text(db,
                 "SELECT background_json || custom_theme FROM article_layouts WHERE "
                 "article_id = -1"),
            R"({"bg_attachment":null,"bg_image":"bg.png","bg_repeat":null,"bg_size":null}dark)");
  // The fixture names no maximum width, so 1200 is a default filled in by the creation.
  EXPECT_EQ(text(db,
                 "SELECT json_extract(layouts_json, '$.site_max_width') FROM article_layouts "
                 "WHERE article_id = -1"),
            "1200");
  // A project's rows refer to block types by their number in the global store, which is why the
  // number is looked up there first.
  EXPECT_EQ(text(db, "SELECT settings_json FROM block_instances WHERE block_id = " +
                         std::to_string(block_number(global, "toc")) + " AND instance_number = 1"),
            R"({"title":"Contents"})");
  // Three blocks from the site layout and one from article 3.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM block_instances"), 4);
  EXPECT_EQ(text(db, "SELECT settings_json FROM block_instances WHERE instance_number = 2"), "{}");
  // 2024-03-05 at midnight UTC, in seconds. The same day written with slashes, as in article 2, is
  // not understood and is stored as 0.
  EXPECT_EQ(scalar(db, "SELECT date FROM articles WHERE id = 1"), 1709596800);
  EXPECT_EQ(scalar(db, "SELECT date FROM articles WHERE id = 2"), 0);
  // Only the image's id is kept: the media/ folder, the _large suffix and the extension are
  // dropped. A source such as photo.png holds no such id and becomes NULL.
  EXPECT_EQ(text(db, "SELECT thumbnail_source FROM articles WHERE id = 1"), "0123456789ABCDEF");
  EXPECT_EQ(text(db, "SELECT thumbnail_source FROM articles WHERE id = 2"), "<null>");
  // Terms are trimmed, blanks dropped and duplicates merged, so "a", " a ", "  " and "b" leave
  // just a and b. Ordering the inner query by term_id makes the joined text predictable.
  EXPECT_EQ(text(db,
                 "SELECT group_concat(x.key || '=' || t.name, ',') FROM (SELECT * FROM "
                 "article_terms ORDER BY term_id) a JOIN terms t ON t.id = a.term_id JOIN "
                 "taxonomies x ON x.id = a.taxonomy_id WHERE a.article_id = 1"),
            "series=s1,tag=a,tag=b");
  EXPECT_EQ(text(db, "SELECT label FROM taxonomies WHERE key = 'series'"), "series");
  // Article 3 is a fixed page (type 2), and its terms are not stored.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms WHERE name = 'ignored'"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_layouts"), 2);

  // The created project reads back through the metadata and listing commands.
  auto metadata = load_project_metadata_api(context, "site").value().value();
  EXPECT_EQ(metadata.site_title, "My site");
  EXPECT_EQ(metadata.project_id, 42);
  EXPECT_EQ(metadata.adsense_code, std::nullopt);
  // The three columns are merged back into one object, with its keys in sorted order.
  EXPECT_EQ(metadata.custom_site_data_json,
            R"({"BTN_MORE":"More","CUSTOM_DOMAIN":" ex.com ","LIMIT_AREA_LARGE":"9"})");
  ASSERT_TRUE(update_project_custom_key_api(context, "site", "CUSTOM_DOMAIN", "new.com"));
  auto domains = get_local_projects_domains_api(context).value();
  // The listing shows the changed domain, so the update above reached the project's database.
  EXPECT_EQ(json::write(domains), R"([{"domain":"new.com","name":"site"}])");
}

// Whatever a fresh installation did before its first creation, the template
// store's tables are there when the creation reads them.
TEST_F(Projects, CreationOnAFreshInstallationMakesTheTemplateStore) {
  // What is done on the empty installation before its first creation, with a name for the failure
  // messages.
  struct Before {
    const char* name;
    std::function<void(CommandContext&)> run;
  };
  const Before cases[] = {
      {"nothing", [](CommandContext&) {}},
      {"the block presets read",
       [](CommandContext& context) {
         ASSERT_TRUE(quorvane::api::articles::get_block_presets(context, ""));
       }},
      {"a block preset added",
       [](CommandContext& context) {
         ASSERT_TRUE(quorvane::api::articles::add_block_preset(context, "p", "P", "<p></p>"));
       }},
  };
  for (const Before& before : cases) {
    // Emptying the roaming folder removes the global store that the previous case made, so each
    // case starts as a first run.
    std::filesystem::remove_all(home.roaming());
    std::filesystem::create_directories(home.roaming());
    before.run(context);
    records::BlogData data;
    data.site_title = "Bare";
    auto log = create_new_project_api(context, "bare", data, "en");
    ASSERT_TRUE(log) << before.name << ": " << log.error();
    // With no blocks and no articles just the start, schema, metadata, commit and finish lines
    // remain of the thirteen in the full creation.
    EXPECT_EQ(log->size(), 5u) << before.name;
    // The finish line ends by saying whether the database file exists.
    EXPECT_EQ(log->back().substr(log->back().size() - 4), "true") << before.name;
    auto global = open(home.roaming() / "global_assets.db");
    // A count of 0 shows that the table is there and empty.
    EXPECT_EQ(scalar(global, "SELECT COUNT(*) FROM block_types"), 0) << before.name;
    EXPECT_EQ(scalar(global, "SELECT COUNT(*) FROM custom_templates"), 0) << before.name;
  }
}

TEST_F(Projects, CreationRefusesUnsafeNamesBeforeAnyFolder) {
  for (std::string name : {"a/b", "..", "../escape", "Site", "a\\b", "a:b", ""}) {
    auto log = create_new_project_api(context, name, fixture(), "en");
    ASSERT_FALSE(log) << name;
    EXPECT_TRUE(log.error().starts_with("ERR_INVALID_PROJECT_NAME")) << log.error();
  }
  std::vector<std::filesystem::path> made;
  // Walks the whole test root, not just the roaming folder, because a name such as ../escape would
  // land outside it. The three names passed over are the base folders of the home.
  for (auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    if (entry.path().filename() != "com.quorvane.app" && entry.path().filename() != "data" &&
        entry.path().filename() != "state")
      made.push_back(entry.path());
  }
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(made.empty()) << made.front();
}

TEST_F(Projects, CreationRefusesToOverwriteAnExistingProject) {
  make_block_types({"toc"});
  ASSERT_TRUE(create_new_project_api(context, "site", fixture(), "en"));
  {
    // A mark in the existing row that a second creation would wipe out. The inner scope closes
    // this connection before the creation runs again.
    auto db = open(project_db("site"));
    ASSERT_TRUE(db.execute("UPDATE projects SET editor_config_json = '{\"x\":1}'"));
  }
  auto again = create_new_project_api(context, "site", fixture(), "en");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "ERR_PROJECT_ALREADY_EXISTS: site");
  auto db = open(project_db("site"));
  EXPECT_EQ(text(db, "SELECT editor_config_json FROM projects"), R"({"x":1})");
}

TEST_F(Projects, ACreationFailingHalfWayLeavesNoRows) {
  make_block_types({"toc"});
  // The database exists with its schema but without a project row, so the creation goes ahead
  // instead of reporting an existing project.
  auto db = make_project("site");
  // An article id that cannot be stored makes the fourth article's insert fail.
  ASSERT_TRUE(
      db.execute("CREATE TRIGGER no_about BEFORE INSERT ON articles WHEN NEW.id = 3 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto log = create_new_project_api(context, "site", fixture(), "en");
  ASSERT_FALSE(log);
  // The trigger's own text comes back as the error. By then the project, three articles, their
  // terms and the blocks had been written, and all of them have to be rolled back.
  EXPECT_EQ(log.error(), "refused");
  for (std::string table :
       {"projects", "articles", "article_terms", "terms", "block_instances", "article_layouts"}) {
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM " + table), 0) << table;
  }
  // These two rows remain, so they do not belong to the transaction that was undone.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM taxonomies"), 2);
  // The empty schema left behind does not block a later creation.
  ASSERT_TRUE(db.execute("DROP TRIGGER no_about"));
  EXPECT_TRUE(create_new_project_api(context, "site", fixture(), "en"));
}

TEST_F(Projects, ListingAndDomains) {
  make_block_types({});
  ASSERT_TRUE(create_new_project_api(context, "site", fixture(), "en"));
  records::BlogData other;
  other.site_title = "Other";
  other.custom_site_data = {{"BTN_X", "y"}};
  ASSERT_TRUE(create_new_project_api(context, "other", other, "en"));
  // Of these folders only blog_nodb is listed, although it has no database. The rest have an empty
  // name, a capital, a missing or differently written prefix, or an underscore in the name;
  // demo_page is left out as well.
  for (std::string folder : {"blog_nodb", "blog_", "blog_blog_", "blog_blog_x", "Blog_up", "blogx",
                             "blog_demo_page", "blog_Upper"}) {
    std::filesystem::create_directories(home.roaming() / folder);
  }
  // A plain file with a fitting name is not a project either.
  std::ofstream(home.roaming() / "blog_file") << "x";
  { auto db = make_project("norow"); }

  auto listed = list_local_projects();
  ASSERT_TRUE(listed);
  std::map<std::string, LocalProjectEntry> by_name;
  for (auto& entry : *listed) by_name[entry.name] = entry;
  // Equal sizes prove that no name was listed twice, which the map alone would hide.
  EXPECT_EQ(by_name.size(), listed->size());
  std::set<std::string> names;
  for (auto& [name, entry] : by_name) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"site", "other", "nodb", "norow"}));
  EXPECT_EQ(by_name["site"].account_id, "acc");
  EXPECT_EQ(by_name["site"].site_title, "My site");
  EXPECT_EQ(by_name["other"].account_id, std::nullopt);
  EXPECT_EQ(by_name["nodb"].site_title, std::nullopt);
  // A database without a project row is listed like a folder without a database: by name, with no
  // title.
  EXPECT_EQ(by_name["norow"].site_title, std::nullopt);

  auto domains = list_local_project_domains();
  ASSERT_TRUE(domains);
  for (auto& entry : *domains) {
    // The domain is stored as " ex.com " and trimmed when listed. Projects without one give no
    // value instead of an empty string.
    EXPECT_EQ(entry.domain,
              entry.name == "site" ? std::optional<std::string>("ex.com") : std::nullopt)
        << entry.name;
  }
  auto answer = get_local_projects(context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->as_array().size(), 4u);
}

TEST_F(Projects, ListingFollowsTheSelectedAccount) {
  EXPECT_TRUE(list_local_projects().value().empty());
  std::ofstream(home.roaming() / "config.json") << R"({"selected_account_id":"acc"})";
  EXPECT_TRUE(list_local_projects().value().empty());  // no account folder yet
  records::BlogData data;
  data.site_title = "In account";
  // The creation makes the account's folder itself, and the project goes below it.
  ASSERT_TRUE(create_new_project_api(context, "site", data, "en"));
  EXPECT_TRUE(std::filesystem::exists(home.roaming() / "acc" / "blog_site" / "project_local.db"));
  ASSERT_EQ(list_local_projects().value().size(), 1u);
  std::ofstream(home.roaming() / "config.json") << R"({"selected_account_id":"other"})";
  // The project of acc is still on disk, but it is not shown while another account is selected.
  EXPECT_TRUE(list_local_projects().value().empty());
}

}  // namespace
}  // namespace quorvane::api::projects
