// The whole-site comparison with the deployed copy.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/database/commands.hpp"
#include "compare/compare_fixture.hpp"
#include "storage/deployed_comparison.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Compares a live site database with copies of it made at chosen moments and checks the report of
// what changed in between. SQL run before deploy ends up on both sides, and SQL run after it is
// the difference the report must show, so that order decides every expectation. A table of small
// edits runs through one parameterized test, with summary flattening each report to a short line.
// The tests after it cover the exact JSON, large and extreme ids, which file counts as the copy,
// failures, and the two normalizing helpers.
constexpr const char* base_article =
    "INSERT INTO articles (id, slug, title, content, date, excerpt, status, use_custom_layout, "
    "exclude_from_recent, noindex, thumbnail_source, no_thumbnail, is_direct_html) VALUES "
    "(1, 'one', 'One', 'line1' || char(10) || 'line2', 100, 'ex', 1, 0, 0, 0, NULL, 0, 0)";

// A layout of its own: a side column and the main "1fr" column.
std::string own_layout(const std::string& main_blocks, const std::string& side = "[]",
                       const std::string& extra = "") {
  // Doubled braces are literal ones for fmt. `extra` lands directly before "columns", so it must
  // bring its own trailing comma, and `side` fills the first column although it is the second
  // parameter. own_layout("[1]") gives
  // {"columns":[{"width":"200px","blocks":[]},{"width":"1fr","blocks":[1],"rows":[]}]}.
  return fmt::format(
      R"({{{}"columns":[{{"width":"200px","blocks":{}}},{{"width":"1fr","blocks":{},"rows":[]}}]}})",
      extra, side, main_blocks);
}

// Builds the SQL that gives an article its layout; the id -1 is used by the cases for the
// site-wide layout.
std::string layout_row(int id, const std::string& json) {
  // REPLACE lets a case write the row before the copy and overwrite it afterwards with the same
  // helper. The JSON goes between single quotes unescaped, so it must not contain one.
  return fmt::format(
      "INSERT OR REPLACE INTO article_layouts (article_id, layouts_json) VALUES ({}, '{}')", id,
      json);
}

// "changed: 1 new, 2 changed | deleted: 3 deleted | global" from a report.
std::string summary(const Result<json::Value>& answer) {
  // A failed comparison becomes text, so a test shows the message as a mismatch instead of reading
  // a value that is not there.
  if (!answer) return "error: " + answer.error();
  // Joins the entries in the order the report holds them, so a wrong order fails a test just as a
  // wrong entry does.
  auto list = [&](const char* key) {
    std::string text;
    for (const auto& entry : answer->find(key)->as_array()) {
      if (!text.empty()) text += ", ";
      // The id is taken as the number's own text, which lets 64-bit ids be compared digit for
      // digit.
      text += fmt::format("{} {}", entry.find("id")->as_number().text(),
                          entry.find("reason")->as_string());
    }
    return text;
  };
  // An empty list leaves its label and spaces in place, so a report without differences reads
  // "changed:  | deleted: " with two spaces in the middle. The expected strings depend on exactly
  // that spacing.
  return fmt::format("changed: {} | deleted: {}{}", list("changed"), list("deleted"),
                     answer->find("is_global_changed")->as_bool() ? " | global" : "");
}

// One row of the table: two pieces of SQL around the copy and the summary they must lead to.
// Either piece may be empty, which leaves the database alone at that point.
struct ReportCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string before;  // applied to the live database before the copy is made
  std::string after;   // applied to the live database after the copy
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const ReportCase& param, std::ostream* out) {
  *out << param.name;
}

// Joins the site helpers of CompareTest with the parameter, so that each case gets a fresh
// fixture.
class DeployedReportTest : public CompareTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(DeployedReportTest, ReportsTheDifference) {
  const auto& param = GetParam();
  auto live = make_site();
  exec(live, base_article);
  // An assertion inside exec returns only from exec. SQL that fails marks the test as failed, but
  // the lines below still run.
  exec(live, param.before);
  deploy(live);
  // The live connection stays open while the comparison runs, so the edits must be visible to
  // another reader of the same file.
  exec(live, param.after);
  EXPECT_EQ(summary(storage::compare_with_deployed_copy(project)), param.expected);
}

// The summary of a report without differences. It is a std::string so that cases can append " |
// global" with a plus sign.
const std::string none = "changed:  | deleted: ";

// An article gets one reason in the changed list, and the combined cases fix which one wins. A
// layout difference hides a status difference, and a status difference hides changed fields, but a
// layout and a field together give changed_all: layout_and_fields edits all three and expects just
// that. Drafts matter only if the other side is published, so draft_on_both_sides reports nothing
// although the title differs. NULL and '' differ for thumbnail_source but are equal for
// adsense_code.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeployedReportTest,
    ::testing::Values(
        ReportCase{"unchanged", "", "", none},
        ReportCase{"new_published", "",
                   "INSERT INTO articles (id, slug, title, status) VALUES (2, 'two', 'Two', 1)",
                   "changed: 2 new | deleted: "},
        ReportCase{"new_draft", "",
                   "INSERT INTO articles (id, slug, title, status) VALUES (2, 'two', 'Two', 0)",
                   none},
        ReportCase{"title", "", "UPDATE articles SET title = 'Uno'",
                   "changed: 1 changed | deleted: "},
        ReportCase{"content", "", "UPDATE articles SET content = 'other'",
                   "changed: 1 changed | deleted: "},
        ReportCase{"slug", "", "UPDATE articles SET slug = 'uno'",
                   "changed: 1 changed | deleted: "},
        ReportCase{"date", "", "UPDATE articles SET date = 101", "changed: 1 changed | deleted: "},
        ReportCase{"excerpt", "", "UPDATE articles SET excerpt = NULL",
                   "changed: 1 changed | deleted: "},
        ReportCase{"thumbnail_null_against_empty", "", "UPDATE articles SET thumbnail_source = ''",
                   "changed: 1 changed | deleted: "},
        ReportCase{"no_thumbnail", "", "UPDATE articles SET no_thumbnail = 1",
                   "changed: 1 changed | deleted: "},
        ReportCase{"exclude_from_recent", "", "UPDATE articles SET exclude_from_recent = 1",
                   "changed: 1 changed | deleted: "},
        ReportCase{"noindex", "", "UPDATE articles SET noindex = 1",
                   "changed: 1 changed | deleted: "},
        ReportCase{"is_direct_html", "", "UPDATE articles SET is_direct_html = 1",
                   "changed: 1 changed | deleted: "},
        ReportCase{"use_custom_layout_alone", "", "UPDATE articles SET use_custom_layout = 1",
                   none},
        ReportCase{"status", "", "UPDATE articles SET status = 2",
                   "changed: 1 status_changed | deleted: "},
        ReportCase{"fields_and_status", "", "UPDATE articles SET status = 2, title = 'Uno'",
                   "changed: 1 status_changed | deleted: "},
        ReportCase{"draft_locally", "", "UPDATE articles SET status = 0",
                   "changed: 1 status_changed | deleted: 1 unpublished"},
        ReportCase{"draft_on_both_sides", "UPDATE articles SET status = 0",
                   "UPDATE articles SET title = 'Uno'", none},
        ReportCase{"deleted", "", "DELETE FROM articles", "changed:  | deleted: 1 deleted"},
        ReportCase{"deployed_draft_deleted", "UPDATE articles SET status = 0",
                   "DELETE FROM articles", none},
        ReportCase{"crlf_and_outer_space", "",
                   "UPDATE articles SET content = ' line1' || char(13, 10) || 'line2' || char(10)",
                   none},
        ReportCase{"lone_cr", "", "UPDATE articles SET content = 'line1' || char(13) || 'line2'",
                   "changed: 1 changed | deleted: "},
        ReportCase{"layout_row_on_one_side", "", layout_row(1, "{}"),
                   "changed: 1 layout_changed | deleted: "},
        ReportCase{"layout_text", layout_row(1, "{}"), layout_row(1, "{ }"),
                   "changed: 1 layout_changed | deleted: "},
        ReportCase{"layout_and_status", "",
                   layout_row(1, "{}") + "; UPDATE articles SET status = 2",
                   "changed: 1 layout_changed | deleted: "},
        ReportCase{"layout_and_fields", "",
                   layout_row(1, "{}") + "; UPDATE articles SET title = 'Uno', status = 2",
                   "changed: 1 changed_all | deleted: "},
        // An article with a layout of its own compares only the first "1fr" column.
        ReportCase{"own_layout_other_column",
                   "UPDATE articles SET use_custom_layout = 2; " + layout_row(1, own_layout("[1]")),
                   layout_row(1, own_layout("[1]", "[9]", R"("bg_image":"x.png",)")), none},
        ReportCase{
            "own_layout_member_order",
            "UPDATE articles SET use_custom_layout = 2; " + layout_row(1, own_layout("[1]")),
            layout_row(
                1,
                R"({"columns":[{"width":"200px","blocks":[]},{"rows":[], "blocks":[1],"width":"1fr"}]})"),
            none},
        ReportCase{"own_layout_main_column",
                   "UPDATE articles SET use_custom_layout = 2; " + layout_row(1, own_layout("[1]")),
                   layout_row(1, own_layout("[2]")), "changed: 1 layout_changed | deleted: "},
        ReportCase{
            "own_layout_second_1fr_column",
            "UPDATE articles SET use_custom_layout = 2; " +
                layout_row(
                    1,
                    R"({"columns":[{"width":"1fr","blocks":[1]},{"width":"1fr","blocks":[2]}]})"),
            layout_row(
                1, R"({"columns":[{"width":"1fr","blocks":[1]},{"width":"1fr","blocks":[3]}]})"),
            none},
        ReportCase{"own_layout_without_1fr",
                   "UPDATE articles SET use_custom_layout = 2; " +
                       layout_row(1, R"({"columns":[{"width":"2fr"}]})"),
                   layout_row(1, R"({"columns":[{"width":"2fr"}],"x":1})"),
                   "changed: 1 layout_changed | deleted: "},
        ReportCase{"own_layout_row_on_one_side", "UPDATE articles SET use_custom_layout = 2",
                   layout_row(1, own_layout("[1]")), "changed: 1 layout_changed | deleted: "},
        // Site-wide data.
        ReportCase{"site_title", "", "UPDATE projects SET site_title = 'Other'",
                   none + " | global"},
        ReportCase{"meta_description_null_against_text", "",
                   "UPDATE projects SET site_meta_description = 'About'", none + " | global"},
        ReportCase{"translations", "", "UPDATE projects SET translation_data_json = NULL",
                   none + " | global"},
        ReportCase{"image_settings", "",
                   "UPDATE projects SET image_optimization_json = '{\"q\":1}'", none + " | global"},
        ReportCase{"adsense_null_against_empty", "", "UPDATE projects SET adsense_code = ''", none},
        ReportCase{"adsense", "", "UPDATE projects SET adsense_code = 'ad'", none + " | global"},
        ReportCase{"untracked_project_fields", "",
                   "UPDATE projects SET system_config_json = '{}', editor_config_json = '{}', "
                   "account_id = 'a', project_id = 7, last_deployed_data = 'x'",
                   none},
        ReportCase{"project_renamed", "", "UPDATE projects SET name = 'renamed'",
                   none + " | global"},
        ReportCase{"site_layout", layout_row(-1, "{}"), layout_row(-1, "{\"a\":1}"),
                   none + " | global"},
        ReportCase{"site_layout_on_one_side", "", layout_row(-1, "{}"), none + " | global"},
        ReportCase{"block_count", "", "INSERT INTO block_instances VALUES (1, 1, '{}')",
                   none + " | global"},
        ReportCase{"block_settings", "INSERT INTO block_instances VALUES (1, 1, '{}')",
                   "UPDATE block_instances SET settings_json = '{\"a\":1}'", none + " | global"},
        ReportCase{"block_swapped_with_equal_count",
                   "INSERT INTO block_instances VALUES (1, 1, '{}')",
                   "DELETE FROM block_instances; INSERT INTO block_instances VALUES (2, 1, '{}')",
                   none + " | global"}),
    [](const auto& info) { return std::string(info.param.name); });

// A published article turned into a draft belongs in both lists: its local state has changed, and
// its deployed page has to go.
TEST_F(CompareTest, ReportShapeAndBothListsForAWithdrawnArticle) {
  auto live = make_site();
  exec(live, base_article);
  exec(live, "INSERT INTO articles (id, slug, title, status) VALUES (3, 'three', 'Three', 1)");
  deploy(live);
  // Article 1 keeps its row and loses its publication, while article 3 loses the row itself, which
  // gives the two different reasons in the deleted list.
  exec(live,
       "UPDATE articles SET status = 0, title = 'Eins' WHERE id = 1; DELETE FROM articles "
       "WHERE id = 3");
  CommandContext command{nullptr, "compare_deployed_db_command"};
  // Entries under "changed" carry the live values (status 0, "Eins") and those under "deleted" the
  // deployed ones (status 1, "One"). Comparing the written text also fixes the member names and
  // their order.
  EXPECT_EQ(
      write(api::database::compare_deployed_db_command(command, project)),
      R"({"changed":[{"id":1,"reason":"status_changed","slug":"one","status":0,"title":"Eins"}],)"
      R"("deleted":[{"id":1,"reason":"unpublished","slug":"one","status":1,"title":"One"},)"
      R"({"id":3,"reason":"deleted","slug":"three","status":1,"title":"Three"}],)"
      R"("is_global_changed":false})");
}

// Enough articles for the rows to be read in several id ranges, every one of
// them changed: each list holds every entry once, in id order, whichever range
// found it.
TEST_F(CompareTest, ManyArticlesAreReportedOnceEachInIdOrder) {
  auto live = make_site();
  // The recursive query counts i from 1 to 9000 inside SQLite, which makes one published article
  // per number with a single statement.
  exec(live,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000) "
       "INSERT INTO articles (id, slug, title, content, status) "
       "SELECT i, 's' || i, 'T' || i, 'c', 1 FROM n");
  deploy(live);
  // Every title changes first; then ids 3, 1503, up to 7503 become drafts and ids 11, 2011, up to
  // 8011 are deleted. No id meets both conditions, because 1500k + 3 = 2000m + 11 would need 8 to
  // be a multiple of 500.
  exec(live,
       "UPDATE articles SET title = 'new'; "
       "UPDATE articles SET status = 0 WHERE id % 1500 = 3; "
       "DELETE FROM articles WHERE id % 2000 = 11; "
       "INSERT INTO articles (id, slug, title, status) VALUES (9001, 'n1', 'N1', 1), "
       "(9002, 'n2', 'N2', 0)");

  std::vector<std::string> changed;
  std::vector<std::string> deleted;
  // Rebuilds the expected lists by the same remainders as the SQL. Counting upwards puts both
  // lists in id order without a sort.
  for (int id = 1; id <= 9000; ++id) {
    if (id % 2000 == 11) {
      deleted.push_back(fmt::format("{} deleted", id));
    } else if (id % 1500 == 3) {
      // The title of this article changed as well, but the status is the reason reported, and the
      // withdrawn page is also listed as deleted.
      changed.push_back(fmt::format("{} status_changed", id));
      deleted.push_back(fmt::format("{} unpublished", id));
    } else {
      changed.push_back(fmt::format("{} changed", id));
    }
  }
  // The highest id comes last. Article 9002 is a new draft and is expected in neither list.
  changed.push_back("9001 new");
  EXPECT_EQ(
      summary(storage::compare_with_deployed_copy(project)),
      fmt::format("changed: {} | deleted: {}", fmt::join(changed, ", "), fmt::join(deleted, ", ")));
}

// The distance between the lowest and highest id is 2^64 - 1, too large for a signed 64-bit
// integer. Code that splits the ids into ranges must therefore neither subtract the ends in that
// type nor step past the last id.
TEST_F(CompareTest, IdsAtBothEndsOfTheIntegerRangeAreCompared) {
  auto live = make_site();
  exec(live,
       "INSERT INTO articles (id, slug, title, status) VALUES "
       "(-9223372036854775808, 'low', 'Low', 1), (0, 'zero', 'Zero', 1), "
       "(9223372036854775807, 'high', 'High', 1)");
  deploy(live);
  // One changed title per row means that a range which loses an end, or zero, shows up as a
  // missing entry.
  exec(live, "UPDATE articles SET title = 'new'");
  EXPECT_EQ(summary(storage::compare_with_deployed_copy(project)),
            "changed: -9223372036854775808 changed, 0 changed, 9223372036854775807 changed | "
            "deleted: ");
}

TEST_F(CompareTest, WithoutAPlainCopyEverythingIsGlobal) {
  auto live = make_site();
  exec(live, base_article);
  // With nothing to compare against, no article is listed and the global flag alone says that the
  // whole site counts as changed.
  const std::string everything = R"({"changed":[],"deleted":[],"is_global_changed":true})";
  EXPECT_EQ(write(storage::compare_with_deployed_copy(project)), everything);
  // Neither a compressed copy nor a folder with a fitting name counts as a copy, so the answer
  // stays the same after both are added.
  deploy(live, "20240101_120000", ".db.gz");
  fs::create_directories(backups() / "project_local_deployed_20240102_120000.db");
  EXPECT_EQ(write(storage::compare_with_deployed_copy(project)), everything);
}

// The title is edited between the two copies, so only the later one equals the live database.
// Compared with the earlier one, article 1 would be reported as changed.
TEST_F(CompareTest, TheNewestCopyIsCompared) {
  auto live = make_site();
  exec(live, base_article);
  deploy(live, "20240101_120000");
  exec(live, "UPDATE articles SET title = 'Uno'");
  deploy(live, "20240102_080000");
  EXPECT_EQ(summary(storage::compare_with_deployed_copy(project)), none);
  EXPECT_EQ(storage::newest_deployed_copy(project_folder(project)),
            backups() / "project_local_deployed_20240102_080000.db");
}

TEST_F(CompareTest, AMissingProjectIsReportedAndNotCreated) {
  // The project's folder exists but its database does not. SQLite by default creates a missing
  // file when it opens one, hence the check at the end that none appeared.
  fs::create_directories(project_folder(project));
  auto answer = storage::compare_with_deployed_copy(project);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Database file not found at: " + project_db(project).string());
  EXPECT_FALSE(fs::exists(project_db(project)));
}

TEST_F(CompareTest, ACopyWithoutTheTablesFails) {
  auto live = make_site();
  fs::create_directories(backups());
  // Opening the path makes an empty database there, and the temporary connection closes at the end
  // of the statement. The copy is then a valid database without tables, and the error names the
  // schema it is attached under.
  storage::Connection::open(backups() / "project_local_deployed_20240101_120000.db").value();
  EXPECT_EQ(write(storage::compare_with_deployed_copy(project)),
            "error: no such table: deployed.projects");
  {
    // The later stamp makes this file the newest copy. The inner scope closes the stream, and so
    // writes the text out, before the comparison reads the file.
    std::ofstream junk(backups() / "project_local_deployed_20240102_120000.db");
    junk << "not a database at all, just some text that fills more than a header";
  }
  EXPECT_EQ(write(storage::compare_with_deployed_copy(project)), "error: file is not a database");
}

TEST_F(CompareTest, TheCopyIsAttachedReadOnly) {
  auto live = make_site();
  auto copy = deploy(live);
  // The copy is attached to the test's own connection, which can write to its main database. The
  // refusal below therefore comes from how the copy was attached.
  ASSERT_TRUE(storage::attach_deployed_copy(live, copy));
  auto write_attempt = live.execute("DELETE FROM deployed.articles");
  ASSERT_FALSE(write_attempt);
  EXPECT_EQ(write_attempt.error(), "attempt to write a readonly database");
}

// Characters that SQL quoting or URI syntax would otherwise trip over.
TEST(CompareFolders, APathWithQuotesAndUriCharactersAttaches) {
  TempHome home;
  // The apostrophe would end an SQL string literal. In a URI, # starts the fragment, ? starts the
  // query, and %20 would be decoded to a space, so each of them would lead to a different path if
  // left unescaped.
  auto data = home.root() / "it's #1 ?a=b %20";
  // Must be set before the project is created, because the folder built by hand below has to be
  // the one the storage functions work out themselves.
  home.env().set("XDG_DATA_HOME", data.string());
  auto folder = data / "com.quorvane.app" / "blog_site";
  fs::create_directories(folder / "backups");
  ASSERT_TRUE(storage::initialize_project_database("site"));
  auto live = storage::Connection::open(folder / "project_local.db").value();
  ASSERT_TRUE(live.execute("INSERT INTO projects (name, site_title) VALUES ('site', 'S')"));
  // The copy is made before the article is inserted, so the comparison must find exactly one new
  // article.
  backup_database(live, folder / "backups" / "project_local_deployed_20240101_120000.db");
  ASSERT_TRUE(
      live.execute("INSERT INTO articles (id, slug, title, status) VALUES (1, 'a', 'A', 1)"));
  EXPECT_EQ(summary(storage::compare_with_deployed_copy("site")), "changed: 1 new | deleted: ");
}

TEST(CompareHelpers, NormalizeLineEndings) {
  // Outer white space goes, including the ideographic space U+3000, and each CRLF becomes LF. The
  // lone CR between b and c stays, which is why the lone_cr case counts as a change.
  EXPECT_EQ(storage::normalize_line_endings("\r\n a\r\nb\rc \u3000\r\n"), "a\nb\rc");
  EXPECT_EQ(storage::normalize_line_endings(""), "");
}

TEST(CompareHelpers, NormalizeLayoutJson) {
  // Writes the normalized value as text and stands "none" in for a layout that has no main column
  // to extract.
  auto text = [](std::string_view layout) {
    auto value = storage::normalize_layout_json(layout);
    return value ? json::write(*value) : std::string("none");
  };
  // The number 3 and the column whose width is a number are passed over. The first "1fr" column is
  // then taken although it has neither member, so both are null and the [1] of the second one is
  // not looked at.
  EXPECT_EQ(text(R"({"columns":[3,{"width":1},{"width":"1fr"},{"width":"1fr","blocks":[1]}]})"),
            R"({"blocks":null,"rows":null})");
  // Only blocks and rows survive, so other members of the column cannot make two layouts differ.
  EXPECT_EQ(text(R"({"columns":[{"width":"1fr","blocks":[1],"rows":[2],"x":3}]})"),
            R"({"blocks":[1],"rows":[2]})");
  // Columns that are not an array, a root that is not an object, no "1fr" column and broken JSON
  // all give no value.
  EXPECT_EQ(text(R"({"columns":{}})"), "none");
  EXPECT_EQ(text(R"([1])"), "none");
  EXPECT_EQ(text(R"({"columns":[{"width":"2fr"}]})"), "none");
  EXPECT_EQ(text("{"), "none");
}

}  // namespace
}  // namespace quorvane::testing
