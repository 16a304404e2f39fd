// The template store's commands, the template lookup and the editor presets,
// on a real global_assets.db under a temporary application-data folder.

#include <gtest/gtest.h>

#include "api/articles/commands.hpp"
#include "api/shared/answer_writer.hpp"
#include "assets/builtin_templates.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::api::articles {
namespace {

using records::InternalTemplate;

class TemplateStoreTest : public testing::StoreTest {
 protected:
  std::filesystem::path global_path() const { return home.roaming() / "global_assets.db"; }
  storage::Connection global() { return open(global_path()); }

  // Opens its own connection, so it sees only what a command has committed.
  bool has_table(const std::string& name) {
    auto db = global();
    return scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                          name + "'") == 1;
  }

  // The store with its two tables and a row under exactly this id.
  void store_block(const std::string& id, const std::string& html) {
    // Writes the row directly and so passes by the normalising of save_custom_block; ids such as
    // "TOC" can be stored only this way. The id doubles as the name. The tables are asked for on
    // every call, which must be harmless when they are already there.
    auto db = global();
    ASSERT_TRUE(storage::create_template_store_tables(db));
    auto insert = db.prepare(
        "INSERT INTO block_types (id, name, html_template, block_group, allowed_area) VALUES "
        "(?1, ?1, ?2, 'design', 'body')");
    ASSERT_TRUE(insert->bind_all(id, html));
    ASSERT_TRUE(insert->run());
  }
  // The same for a page template, again with the id as its name.
  void store_page(const std::string& id, const std::string& html) {
    auto db = global();
    ASSERT_TRUE(storage::create_template_store_tables(db));
    auto insert = db.prepare("INSERT INTO custom_templates (id, name, html) VALUES (?1, ?1, ?2)");
    ASSERT_TRUE(insert->bind_all(id, html));
    ASSERT_TRUE(insert->run());
  }
  // Makes block_types and custom_templates but not editor_block_presets, on whose absence some
  // tests rely.
  void make_store() {
    auto db = global();
    ASSERT_TRUE(storage::create_template_store_tables(db));
  }
  // Removes the application-data folder, so that no database can be opened.
  void remove_folder() { std::filesystem::remove_all(home.roaming()); }

  // The page template and the blocks come from two different functions. An empty string means that
  // the file is not compiled in, and callers skip on it.
  static std::string builtin_or_skip(std::string_view name) {
    auto text = name == assets::builtin_page_template_name ? assets::builtin_page_template()
                                                           : assets::builtin_block_template(name);
    return text.value_or("");
  }
};

TEST_F(TemplateStoreTest, ListingOnAFreshFolderCreatesTheStore) {
  // A mere listing creates the missing tables.
  EXPECT_EQ(get_custom_blocks(context).value(), std::vector<std::string>{});
  EXPECT_TRUE(has_table("custom_templates"));
  EXPECT_TRUE(has_table("block_types"));
  // The presets table is left to the commands that work with presets.
  EXPECT_FALSE(has_table("editor_block_presets"));
}

TEST_F(TemplateStoreTest, ListsIdsSortedByBytesAndAnswersEmptyWhenUnreadable) {
  // Stored out of order on purpose. By bytes "Zeta" comes first, since the capital Z (0x5A) is
  // lower than the small b (0x62).
  for (const char* id : {"wp-like", "media1", "blog1", "Zeta"}) store_page(id, "<p>");
  EXPECT_EQ(get_custom_templates(context).value(),
            (std::vector<std::string>{"Zeta", "blog1", "media1", "wp-like"}));
  remove_folder();
  // Without a database the listings answer an empty list and no error.
  EXPECT_EQ(get_custom_templates(context).value(), std::vector<std::string>{});
  EXPECT_EQ(get_custom_blocks(context).value(), std::vector<std::string>{});
}

TEST_F(TemplateStoreTest, SavingABlockNormalisesItsIdAndKeepsItsNumber) {
  make_store();
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"  My Block! ", "my_block_"}, {"a.b", "a_b"}, {"目次-2", "目次-2"}};
  // The id is trimmed and put in small letters, and the blank, the "!" and the dot each become an
  // underscore: "  My Block! " gives my_block_. The hyphen and the Japanese letters of 目次-2 stay.
  for (const auto& c : cases) {
    ASSERT_TRUE(save_custom_block(context, c.given, "N", "<p>", "g", "a")) << c.given;
    auto db = global();
    EXPECT_EQ(
        scalar(db, std::string("SELECT COUNT(*) FROM block_types WHERE id = '") + c.stored + "'"),
        1)
        << c.given;
  }
  auto db = global();
  auto first = block_number(db, "my_block_");
  // The same id again replaces the four other columns in place.
  ASSERT_TRUE(save_custom_block(context, "My Block!", "New", "<b>", "menu", "header"));
  // The number must survive a new save, because the instances in the project databases refer to a
  // block type by it.
  EXPECT_EQ(block_number(db, "my_block_"), first);
  auto blocks = get_editor_layout_blocks_api(context).value();
  // Still three blocks, since the second save replaced a row. They come in the order of their
  // first saving, with 目次-2 last.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].id, "my_block_");
  EXPECT_EQ(blocks[0].name, "New");
  EXPECT_EQ(blocks[0].html, "<b>");
  EXPECT_EQ(blocks[0].group, "menu");
  EXPECT_EQ(blocks[0].allowed_area, "header");
  EXPECT_EQ(answers::answer_json(blocks[2]),
            R"({"id":"目次-2","name":"N","html":"<p>","group":"g","allowed_area":"a"})");
}

TEST_F(TemplateStoreTest, CommandsThatCreateNoTableNeedTheStore) {
  // Nothing has made the tables yet, and save_custom_block does not make them either; the
  // database's own message comes through.
  auto saved = save_custom_block(context, "x", "X", "<p>", "design", "body");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no such table: block_types");
  auto listed = get_editor_layout_blocks_api(context);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "no such table: block_types");
  EXPECT_FALSE(delete_custom_block(context, "x"));
}

TEST_F(TemplateStoreTest, DeletesOnlyTheExactId) {
  make_store();
  ASSERT_TRUE(save_custom_block(context, "My Block", "M", "<p>", "design", "body"));
  // Deleting does not normalise the id, so "My Block" matches nothing and my_block stays. Finding
  // nothing to delete still counts as success.
  EXPECT_TRUE(delete_custom_block(context, "My Block"));
  EXPECT_TRUE(delete_custom_block(context, "absent"));
  EXPECT_EQ(get_custom_blocks(context).value(), std::vector<std::string>{"my_block"});
  EXPECT_TRUE(delete_custom_block(context, "my_block"));
  EXPECT_EQ(get_custom_blocks(context).value(), std::vector<std::string>{});
  EXPECT_TRUE(delete_custom_template(context, "absent"));
}

TEST_F(TemplateStoreTest, SavesAPageTemplateUnderItsNormalisedId) {
  // No make_store here: unlike save_custom_block, this command makes the table it needs.
  ASSERT_TRUE(save_custom_template(context, "Dark Theme", "<html>"));
  auto db = global();
  // The name column takes the normalised id as well, not the text that was given.
  EXPECT_EQ(text(db, "SELECT id || '|' || name || '|' || html FROM custom_templates"),
            "dark_theme|dark_theme|<html>");
  ASSERT_TRUE(delete_custom_template(context, "dark_theme"));
  EXPECT_EQ(get_custom_templates(context).value(), std::vector<std::string>{});
}

// A theme id is stored by the rule of every template and block id: markup or
// a path in it never survives into the store, whose ids the interface lists.
TEST_F(TemplateStoreTest, AThemeIdCarryingMarkupOrAPathIsStoredNormalised) {
  // Each character outside the allowed ones becomes one underscore. The six characters of "../../"
  // give six, and U+2028 gives just one although it takes three bytes in UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"\"><img src=x onerror=alert(1)>", "___img_src_x_onerror_alert_1__"},
      {"../../etc/passwd", "______etc_passwd"},
      {"Theme\u2028<script>", "theme__script_"},
  };
  for (const auto& [given, stored] : cases) {
    ASSERT_TRUE(save_custom_template(context, given, "<html>")) << given;
    EXPECT_EQ(get_custom_templates(context).value(), std::vector<std::string>{stored}) << given;
    // Clears the row, so that the listing of the next round holds a single id.
    ASSERT_TRUE(delete_custom_template(context, stored));
  }
}

TEST_F(TemplateStoreTest, RestoresBuiltInTexts) {
  make_store();
  auto missing = restore_default_block(context, "missing.html");
  ASSERT_FALSE(missing);
  // The error names the file as it was asked for.
  EXPECT_EQ(missing.error(), "Default HTML for 'missing.html' not found.");

  // A build without the file skips this part. Where it is present, the id is the file name without
  // .html, and name, group and area come from the headers in the template.
  auto toc = assets::builtin_block_template("toc.html");
  if (toc) {
    ASSERT_TRUE(restore_default_block(context, "toc.html"));
    auto db = global();
    EXPECT_EQ(text(db,
                   "SELECT name || '|' || block_group || '|' || allowed_area FROM "
                   "block_types WHERE id = 'toc'"),
              "目次 (TOC)|design|body");
    EXPECT_EQ(text(db, "SELECT html_template FROM block_types WHERE id = 'toc'"), *toc);
  }
  // wp-like.html is the page template, so the same command writes it to custom_templates instead
  // of block_types.
  if (auto page = assets::builtin_page_template()) {
    ASSERT_TRUE(restore_default_block(context, "wp-like.html"));
    auto db = global();
    EXPECT_EQ(text(db, "SELECT id || '|' || name FROM custom_templates"), "wp-like|wp-like");
    EXPECT_EQ(text(db, "SELECT html FROM custom_templates"), *page);
  }
}

TEST_F(TemplateStoreTest, SyncWritesEveryKindAndReadsBlockHeaders) {
  // Even an empty sync makes the store's tables, but the presets table has to wait for the first
  // preset.
  ASSERT_TRUE(sync_internal_templates_to_db(context, {}));
  EXPECT_TRUE(has_table("block_types"));
  EXPECT_FALSE(has_table("editor_block_presets"));

  // Each entry gives id, name, html and kind. Without headers a block keeps the entry's name and
  // gets design and body. A group header that is present but blank stores an empty group, not the
  // default. Ids are taken as they are, so "Keep Id" keeps its capitals and its blank.
  std::vector<InternalTemplate> templates{
      {"plain", "Entry name", "<p>no headers</p>", "block"},
      {"blank-group", "B", "<!-- BLOCK_NAME: Named -->\n<!-- BLOCK_GROUP:   -->\n<p>", "block"},
      {"Keep Id", "K", "<!-- ALLOWED_AREA: body, footer -->", "block"},
      {"textbox", "Text box", "<div></div>", "editor_preset"},
      {"blog1", "Blog 1", "<html>", "theme"},
      {"other", "Other", "<html>", "Block"},  // kinds compare exactly: a page template
  };
  ASSERT_TRUE(sync_internal_templates_to_db(context, templates));
  auto db = global();
  EXPECT_EQ(text(db,
                 "SELECT name || '|' || block_group || '|' || allowed_area FROM block_types "
                 "WHERE id = 'plain'"),
            "Entry name|design|body");
  EXPECT_EQ(text(db,
                 "SELECT name || '|' || block_group FROM block_types WHERE id = "
                 "'blank-group'"),
            "Named|");
  EXPECT_EQ(text(db, "SELECT allowed_area FROM block_types WHERE id = 'Keep Id'"), "body, footer");
  EXPECT_EQ(text(db, "SELECT name FROM editor_block_presets WHERE id = 'textbox'"), "Text box");
  // "other" is here because its kind is "Block" with a capital, and so is not taken for a block.
  EXPECT_EQ(get_custom_templates(context).value(), (std::vector<std::string>{"blog1", "other"}));

  // A second sync updates blocks in place.
  auto before = block_number(db, "plain");
  // The new text brings a name header, which now wins over the entry's name "Entry name".
  templates[0].html = "<!-- BLOCK_NAME: Renamed -->";
  ASSERT_TRUE(sync_internal_templates_to_db(context, templates));
  EXPECT_EQ(block_number(db, "plain"), before);
  EXPECT_EQ(text(db, "SELECT name FROM block_types WHERE id = 'plain'"), "Renamed");
}

TEST_F(TemplateStoreTest, SyncIsAllOrNothing) {
  make_store();
  {
    // The inner scope closes this connection before the sync opens the database to write.
    auto db = global();
    ASSERT_TRUE(
        db.execute("CREATE TRIGGER refuse_bad BEFORE INSERT ON custom_templates WHEN "
                   "NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  // The refused page stands third, so a block and a preset have been written before the failure
  // and must both be undone.
  std::vector<InternalTemplate> templates{
      {"first", "F", "<p>", "block"},
      {"second", "S", "<p>", "editor_preset"},
      {"bad", "Bad", "<html>", "theme"},
      {"fourth", "X", "<p>", "block"},
  };
  auto synced = sync_internal_templates_to_db(context, templates);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), "refused");
  // Even "first", which was accepted before the refusal, is gone.
  EXPECT_EQ(get_custom_blocks(context).value(), std::vector<std::string>{});
  EXPECT_FALSE(has_table("editor_block_presets"));  // created inside the rolled-back transaction
}

TEST_F(TemplateStoreTest, LookupPrefersTheStoreThenTheBuiltIns) {
  const std::string toc = builtin_or_skip("toc.html");
  const std::string page = builtin_or_skip("wp-like.html");
  // The expected texts below need both files, so a build without them skips the test.
  if (toc.empty() || page.empty()) GTEST_SKIP() << "built-in files not present yet";

  // A fresh folder: the built-ins, and the store's two tables appear.
  EXPECT_EQ(load_template_file(context, "wp-like.html").value(), page);
  EXPECT_TRUE(has_table("custom_templates"));
  EXPECT_TRUE(has_table("block_types"));

  // Two ids that differ only by case, to show that the lookup in the store compares exactly.
  store_block("toc", "stored toc");
  store_block("TOC", "stored TOC");
  store_page("wp-like", "stored page");
  store_page("both", "page both");
  store_block("both", "block both");
  store_page("a.b", "dotted");
  store_page("plain", "page only");

  // For the store, a folder and the last extension are dropped: folder/toc.html and toc both find
  // "toc", and a.b.html finds "a.b". For the built-ins the full name must match, so
  // folder/profile.html is not found although profile.html is.
  struct Case {
    const char* file_name;
    std::optional<std::string> text;  // nothing: the not-found error
  } cases[] = {
      {"toc.html", "stored toc"},
      {"wp-like.html", "stored page"},
      {"both.html", "block both"},  // a block type wins over a page template
      {"a.b.html", "dotted"},
      {"plain.html", "page only"},
      {"folder/toc.html", "stored toc"},
      {"toc", "stored toc"},
      {"TOC.html", "stored TOC"},
      {"profile.html", builtin_or_skip("profile.html")},
      {"absent.html", std::nullopt},
      {"folder/profile.html", std::nullopt},  // built-ins are known by their exact names
  };
  for (const auto& c : cases) {
    auto text = load_template_file(context, c.file_name);
    // An expected text that is present but empty means that the built-in file is missing from this
    // build; such a case is not checked at all.
    if (c.text && !c.text->empty()) {
      ASSERT_TRUE(text) << c.file_name << ": " << text.error();
      EXPECT_EQ(*text, *c.text) << c.file_name;
    } else if (!c.text) {
      ASSERT_FALSE(text) << c.file_name;
      EXPECT_EQ(text.error(),
                std::string("Template or block '") + c.file_name + "' not found in database.");
    }
  }
}

TEST_F(TemplateStoreTest, LookupWithoutStoreRowsOrDatabase) {
  const std::string toc = builtin_or_skip("toc.html");
  if (toc.empty()) GTEST_SKIP() << "built-in toc.html not present yet";
  make_store();
  EXPECT_EQ(load_template_file(context, "toc.html").value(), toc);
  // With no rows in the store only the exact name toc.html is known. The other case and the bare
  // "toc" fail, though a stored block would answer to the bare name.
  EXPECT_EQ(load_template_file(context, "TOC.html").error(),
            "Template or block 'TOC.html' not found in database.");
  EXPECT_EQ(load_template_file(context, "toc").error(),
            "Template or block 'toc' not found in database.");
  remove_folder();  // the store cannot be opened: the built-ins still answer
  EXPECT_EQ(load_template_file(context, "toc.html").value(), toc);
}

TEST_F(TemplateStoreTest, SeveralFilesAtOnceAnswerWhatEachFindsAlone) {
  if (builtin_or_skip("profile.html").empty()) GTEST_SKIP() << "built-in files not present yet";
  store_block("toc", "stored toc");
  store_page("both", "page both");
  store_block("both", "block both");
  store_page("plain", "page only");
  // Eight names: two that nothing answers to, and toc.html twice.
  const std::vector<std::string> names = {
      "toc.html",     "both.html",   "plain.html",          "profile.html",
      "wp-like.html", "absent.html", "folder/profile.html", "toc.html"};
  // Copied into an object of its own, because the answer it is taken from is a temporary.
  const json::Object texts = load_template_files(context, names).value().as_object();
  std::vector<std::string> found;
  for (const auto& name : names) {
    auto alone = load_template_file(context, name);
    const auto entry = texts.find(name);
    // A name that is not found is simply absent from the answer; it does not make the whole call
    // fail.
    EXPECT_EQ(entry != texts.end(), alone.has_value()) << name;
    if (!alone || entry == texts.end()) continue;
    EXPECT_EQ(entry->second.as_string(), *alone) << name;
    found.push_back(name);
  }
  // Five keys are toc, both, plain, profile and the page template. The loop counts six hits
  // because it meets toc.html twice.
  EXPECT_EQ(texts.size(), 5u);
  EXPECT_EQ(found.size(), 6u);  // the name asked twice is answered once
  EXPECT_EQ(json::write(load_template_files(context, {}).value()), "{}");
  remove_folder();  // the store cannot be opened: the built-ins still answer
  const json::Object builtins = load_template_files(context, names).value().as_object();
  EXPECT_EQ(builtins.size(), 3u);  // toc, profile and the page template
  EXPECT_EQ(builtins.find("toc.html")->second.as_string(), builtin_or_skip("toc.html"));
}

TEST_F(TemplateStoreTest, ResetWritesOneBuiltInPageRow) {
  const std::string page = builtin_or_skip("wp-like.html");
  if (page.empty()) GTEST_SKIP() << "built-in wp-like.html not present yet";
  // Works on a fresh folder, so the reset makes its table itself.
  ASSERT_TRUE(reset_default_template(context));
  store_page("blog1", "<html>");
  // The second reset finds its row already there and must replace it, not add another.
  ASSERT_TRUE(reset_default_template(context));
  auto db = global();
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM custom_templates WHERE id = 'wp-like'"), 1);
  EXPECT_EQ(text(db, "SELECT name FROM custom_templates WHERE id = 'wp-like'"), "wp-like");
  EXPECT_EQ(text(db, "SELECT html FROM custom_templates WHERE id = 'wp-like'"), page);
  remove_folder();
  // Unlike the listings, which answer empty, the reset reports that the database cannot be opened.
  auto reset = reset_default_template(context);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), "unable to open database file");
}

TEST_F(TemplateStoreTest, PresetsAreAddedListedAndDeleted) {
  // Listing is enough to create the presets table, as the next line shows.
  EXPECT_EQ(json::write(get_block_presets(context, "any-project").value()), "[]");
  EXPECT_TRUE(has_table("editor_block_presets"));
  ASSERT_TRUE(add_block_preset(context, "b", "B", "<b>"));
  ASSERT_TRUE(add_block_preset(context, "a", "A", "<a>"));
  ASSERT_TRUE(add_block_preset(context, "C", "C", "<c>"));
  // The id "a" is in use, so this call replaces both name and html.
  ASSERT_TRUE(add_block_preset(context, "a", "A2", "<a2>"));
  // Sorted by bytes, hence the capital "C" before "a" and "b". The project name makes no
  // difference: these calls pass "p" where the first passed "any-project", and presets are added
  // without one.
  EXPECT_EQ(json::write(get_block_presets(context, "p").value()),
            R"([{"html":"<c>","id":"C","name":"C"},{"html":"<a2>","id":"a","name":"A2"},)"
            R"({"html":"<b>","id":"b","name":"B"}])");
  // Deleting an id that is not there succeeds, as long as the table exists.
  EXPECT_TRUE(delete_block_preset(context, "p", "absent"));
  ASSERT_TRUE(delete_block_preset(context, "p", "a"));
  EXPECT_EQ(get_block_presets(context, "p").value().as_array().size(), 2u);
}

TEST_F(TemplateStoreTest, DeletingAPresetNeedsItsTable) {
  // The store exists but has no presets table, and deletion does not create it as listing does.
  make_store();
  auto deleted = delete_block_preset(context, "p", "a");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "no such table: editor_block_presets");
}

}  // namespace
}  // namespace quorvane::api::articles
