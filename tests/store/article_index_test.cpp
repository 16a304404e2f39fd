// The site's article index, read by the generic column query when a site
// opens, against the same read of the table itself.

#include <string>
#include <vector>

#include "api/database/commands.hpp"
#include "storage/sql_values.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::api::database {
namespace {

using ArticleIndex = quorvane::testing::StoreTest;

const std::vector<std::string> index_columns{"id",   "slug",   "title",
                                             "date", "status", "article_type"};

// What the site's opening asks for, as query_project_data_api writes it.
constexpr std::string_view index_sql =
    R"(SELECT "id", "slug", "title", "date", "status", "article_type" FROM "articles")";

// Every kind of row, written out of id order, with slugs and titles sorting
// unlike the ids: the home page, posts published and drafted, fixed pages,
// templates, dates and statuses missing, a title beyond ASCII and a body
// long enough to overflow its page.
constexpr std::string_view fixture_rows =
    "INSERT INTO articles (id, slug, title, content, date, status, article_type) VALUES "
    "(7, 'a-post', 'Zebra', 'body', 1709596800, 1, 1),"
    "(0, '', 'Home', NULL, 1709596800, 1, 0),"
    "(12, 'about', 'About', 'text', NULL, 1, 2),"
    "(3, 'z-draft', 'Ärger ✓', zeroblob(9000), NULL, 0, 1),"
    "(25, 'tpl', 'A template', '<p>', 1700000000, 0, 3),"
    "(4, 'old', 'Old', 'x', -86400, NULL, 1),"
    "(1000000, 'draft-page', '', 'y', 1709596801, 0, 2);"
    "INSERT INTO articles (id, slug, title) VALUES (9, 'defaults', 'Only required');";

std::string table_answer(storage::Connection& db) {
  auto select = db.prepare(std::string(index_sql) + " NOT INDEXED").value();
  std::string answer;
  EXPECT_TRUE(storage::append_rows_json(answer, select));
  return answer;
}

std::string plan_of(storage::Connection& db, std::string_view sql) {
  auto select = db.prepare("EXPLAIN QUERY PLAN " + std::string(sql)).value();
  std::string plan;
  while (select.step().value()) plan += select.column_bytes(3) + "\n";
  return plan;
}

TEST_F(ArticleIndex, AnswersAsTheTableDoesFromItsIndex) {
  auto db = make_project("site");
  ASSERT_TRUE(db.execute(std::string(fixture_rows)));
  ASSERT_TRUE(db.execute("UPDATE articles SET title = 'Zebra 2', date = NULL WHERE id = 7"));
  ASSERT_TRUE(db.execute("DELETE FROM articles WHERE id = 12"));
  const std::string expected = table_answer(db);
  ASSERT_NE(expected.find(R"("slug":"z-draft")"), std::string::npos) << expected;
  ASSERT_LT(expected.find(R"("id":3,)"), expected.find(R"("id":7,)")) << expected;

  auto answer = query_project_data_api(context, "site", "articles", index_columns, std::nullopt,
                                       std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, expected);
  EXPECT_EQ(plan_of(db, index_sql), "SCAN articles USING COVERING INDEX idx_articles_summary\n");
}

// The index of a site made before it is built by the preparation from the
// rows already there.
TEST_F(ArticleIndex, IsBuiltFromTheRowsOfAnOlderSite) {
  auto db = make_project("site");
  ASSERT_TRUE(db.execute("DROP INDEX idx_articles_summary"));
  ASSERT_TRUE(db.execute(std::string(fixture_rows)));
  const std::string expected = table_answer(db);
  ASSERT_TRUE(storage::initialize_project_database("site"));

  auto answer = query_project_data_api(context, "site", "articles", index_columns, std::nullopt,
                                       std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, expected);
  // A fresh connection: an EXPLAIN is planned on the schema its connection read.
  auto reopened = open(project_db("site"));
  EXPECT_EQ(plan_of(reopened, index_sql),
            "SCAN articles USING COVERING INDEX idx_articles_summary\n");
}

// The reads of the article list keep the pagination index.
TEST_F(ArticleIndex, LeavesTheListsPlansAlone) {
  auto db = make_project("site");
  EXPECT_EQ(plan_of(db,
                    "SELECT id, date FROM articles WHERE article_type = 1 AND status = 1 "
                    "ORDER BY date DESC, id DESC LIMIT 10"),
            "SEARCH articles USING COVERING INDEX idx_articles_pagination (article_type=? AND "
            "status=?)\n");
  EXPECT_EQ(plan_of(db, "SELECT COUNT(*) FROM articles WHERE article_type = 1"),
            "SEARCH articles USING COVERING INDEX idx_articles_pagination (article_type=?)\n");
  EXPECT_EQ(plan_of(db, "SELECT id, status FROM articles"),
            "SCAN articles USING COVERING INDEX idx_articles_pagination\n");
}

}  // namespace
}  // namespace quorvane::api::database
