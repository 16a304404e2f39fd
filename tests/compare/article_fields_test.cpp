// The per-article field comparison with the deployed copy.

#include <gtest/gtest.h>

#include "api/database/commands.hpp"
#include "compare/compare_fixture.hpp"
#include "storage/deployed_comparison.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// The starting point of the comparisons. The line break is built with char(10) because SQLite
// strings know no backslash escapes, and use_custom_layout is NULL so that a case can set a number
// against it.
constexpr const char* article_five =
    "INSERT INTO articles (id, slug, title, content, date, excerpt, status, use_custom_layout, "
    "exclude_from_recent, noindex, thumbnail_source, no_thumbnail, is_direct_html) VALUES "
    "(5, 'five', 'Five', 'a' || char(10) || 'b', 100, 'ex', 1, NULL, 0, 0, NULL, 0, 0)";

// The tests compare whole JSON texts, so the order of the keys counts; here they stand in
// alphabetical order.
std::string unchanged(int id, int past_status) {
  return "{\"changed_fields\":[],\"diff_details\":{},\"id\":" + std::to_string(id) +
         ",\"is_changed\":false,\"past_status\":" + std::to_string(past_status) + "}";
}

// Both SQL steps run on the live database, one on each side of the deployment. What the first
// writes therefore appears as "past", and what the second writes as "current".
struct FieldCase {
  const char* name;
  std::string before;  // before the copy
  std::string after;   // after the copy
  std::string expected;
};

void PrintTo(const FieldCase& param, std::ostream* out) {
  *out << param.name;
}

class ArticleFieldsTest : public CompareTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(ArticleFieldsTest, ComparesTheFields) {
  const auto& param = GetParam();
  auto live = make_site();
  exec(live, article_five);
  exec(live, param.before);
  // Fixes the past side. Changes made after this call reach only the live database.
  deploy(live);
  exec(live, param.after);
  EXPECT_EQ(write(storage::compare_articles_with_deployed_copy(project, {5})),
            "[" + param.expected + "]");
}

// Values are normalised before they are compared, and the differences show the normalised form:
// content ' c' plus CR LF is reported as "c". Missing values count as defaults: a NULL thumbnail
// equals an empty one, a NULL use_custom_layout reads as 0 and an absent theme as "wp-like". The
// theme comes from layouts_json, so 'ignored' in the custom_theme column has no effect. The list
// changed_fields keeps a fixed field order, title before status, while the keys of diff_details
// are alphabetical.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArticleFieldsTest,
    ::testing::Values(
        FieldCase{"identical", "", "", unchanged(5, 1)},
        FieldCase{"crlf_and_trailing_space", "",
                  "UPDATE articles SET content = 'a' || char(13, 10) || 'b '", unchanged(5, 1)},
        FieldCase{
            "title_and_status", "", "UPDATE articles SET status = 0, title = 'Fünf'",
            R"({"changed_fields":["title","status"],"diff_details":{"status":{"current":0,"past":1},)"
            R"("title":{"current":"Fünf","past":"Five"}},"id":5,"is_changed":true,"past_status":1})"},
        FieldCase{
            "content_normalized", "", "UPDATE articles SET content = ' c' || char(13, 10)",
            R"({"changed_fields":["content"],"diff_details":{"content":{"current":"c","past":"a\nb"}},)"
            R"("id":5,"is_changed":true,"past_status":1})"},
        FieldCase{
            "exclude_from_recent", "", "UPDATE articles SET exclude_from_recent = 1",
            R"({"changed_fields":["exclude_from_recent"],"diff_details":{"exclude_from_recent":)"
            R"({"current":true,"past":false}},"id":5,"is_changed":true,"past_status":1})"},
        FieldCase{"thumbnail_null_against_empty", "", "UPDATE articles SET thumbnail_source = ''",
                  unchanged(5, 1)},
        FieldCase{"theme_default_against_wp_like",
                  "INSERT INTO article_layouts (article_id, layouts_json) VALUES (5, "
                  "'{\"custom_theme\":\"wp-like\"}')",
                  "UPDATE article_layouts SET layouts_json = '{}'", unchanged(5, 1)},
        FieldCase{
            "theme_on_one_side", "",
            "INSERT INTO article_layouts (article_id, layouts_json, custom_theme) VALUES (5, "
            "'{\"custom_theme\":\"dark\"}', 'ignored')",
            R"({"changed_fields":["custom_theme"],"diff_details":{"custom_theme":{"current":"dark",)"
            R"("past":"wp-like"}},"id":5,"is_changed":true,"past_status":1})"},
        FieldCase{"use_custom_layout_against_null", "", "UPDATE articles SET use_custom_layout = 2",
                  R"({"changed_fields":["use_custom_layout"],"diff_details":{"use_custom_layout":)"
                  R"({"current":2,"past":0}},"id":5,"is_changed":true,"past_status":1})"},
        FieldCase{
            "every_other_field", "",
            "UPDATE articles SET slug = 's', date = 7, excerpt = NULL, thumbnail_source = 'h', "
            "no_thumbnail = 1, noindex = 1, is_direct_html = 1",
            R"({"changed_fields":["slug","date","excerpt","thumbnail_source","no_thumbnail",)"
            R"("noindex","is_direct_html"],"diff_details":{"date":{"current":7,"past":100},)"
            R"("excerpt":{"current":"","past":"ex"},"is_direct_html":{"current":true,"past":false},)"
            R"("no_thumbnail":{"current":true,"past":false},"noindex":{"current":true,"past":false},)"
            R"("slug":{"current":"s","past":"five"},"thumbnail_source":{"current":"h","past":""}},)"
            R"("id":5,"is_changed":true,"past_status":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompareTest, EmptyIdsAnswerAtOnceEvenForAnUnknownProject) {
  CommandContext command{nullptr, "compare_articles_by_ids"};
  // No project called nowhere is set up here, so this answer shows that an empty list is settled
  // before the project matters.
  EXPECT_EQ(write(api::database::compare_articles_by_ids(command, "nowhere", {})), "[]");
}

TEST_F(CompareTest, WithoutACopyEveryLocalArticleIsNew) {
  auto live = make_site();
  exec(live, article_five);
  // A new article is not marked as changed, and it carries no past_status because there is no past
  // side to read one from.
  const std::string fresh =
      R"({"changed_fields":[],"diff_details":{},"id":5,"is_changed":false,"is_new":true})";
  // Id 6 has no local article and is left out, so two requested ids give one entry.
  EXPECT_EQ(write(storage::compare_articles_with_deployed_copy(project, {5, 6})),
            "[" + fresh + "]");
  // A copy that cannot be read counts as no copy.
  fs::create_directories(backups());
  // The file name is that of a deployed copy, but no articles table is created in it, so the copy
  // is there and cannot be compared with.
  storage::Connection::open(backups() / "project_local_deployed_20240101_120000.db").value();
  EXPECT_EQ(write(storage::compare_articles_with_deployed_copy(project, {5})), "[" + fresh + "]");
}

TEST_F(CompareTest, RepeatsAndIdsWithoutALocalArticle) {
  auto live = make_site();
  exec(live, article_five);
  // Exists when the copy is made and is deleted from the live side afterwards, so this id is known
  // to the copy alone.
  exec(live, "INSERT INTO articles (id, slug, title, status) VALUES (-7, 'gone', 'Gone', 1)");
  deploy(live);
  exec(live, "DELETE FROM articles WHERE id = -7");
  CommandContext command{nullptr, "compare_articles_by_ids"};
  // The answer follows the request: 5 appears twice because it was asked for twice, while -7,
  // found only in the copy, and 99, found nowhere, give no entry.
  EXPECT_EQ(write(api::database::compare_articles_by_ids(command, project, {5, -7, 99, 5})),
            "[" + unchanged(5, 1) + "," + unchanged(5, 1) + "]");
}

TEST_F(CompareTest, AMissingLiveDatabaseIsReportedAndNotCreated) {
  // The folder exists without its database, so the error below concerns the missing file and not a
  // missing project.
  fs::create_directories(project_folder(project));
  auto answer = storage::compare_articles_with_deployed_copy(project, {1});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Database file not found at: " + project_db(project).string());
  // SQLite creates a missing file when it opens one in its default mode, so a mere comparison
  // could leave an empty database behind.
  EXPECT_FALSE(fs::exists(project_db(project)));
  EXPECT_FALSE(storage::compare_articles_with_deployed_copy("Bad Name", {1}));
}

}  // namespace
}  // namespace quorvane::testing
