// Deleting an article, the paged listing with its terms and thumbnails, and
// the details with the resolved image files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "articles/articles_fixture.hpp"

namespace quorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Gives the tests their row builders. These write through db with plain SQL, while the checks go
// through call, so the API is tested against rows it did not write itself. A failed ASSERT in a
// builder marks the test as failed but returns only from the builder.
class ArticleReadingTest : public ArticlesTest {
 protected:
  // The thumbnail goes into the SQL as it stands: a hash needs its own single quotes, and the
  // default NULL is the SQL null, not a text. Slug, title and content come from the id, so article
  // 5 has s5, t5 and c5.
  void add_article(std::int64_t id, int type, int status, std::int64_t date,
                   const std::string& thumbnail = "NULL") {
    ASSERT_TRUE(db.execute(fmt::format(
        "INSERT INTO articles (id, slug, title, content, date, modified_date, article_type, "
        "status, thumbnail_source, use_custom_layout) VALUES ({0}, 's{0}', 't{0}', 'c{0}', {1}, "
        "NULL, {2}, {3}, {4}, 0)",
        id, date, type, status, thumbnail)));
  }

  // The statements build on each other: the taxonomy, the term under it, then the link, found by
  // both names. OR IGNORE lets a later term reuse the taxonomy, as several tags of one article do.
  void link_term(std::int64_t article, const std::string& taxonomy, const std::string& term) {
    ASSERT_TRUE(db.execute(fmt::format(
        "INSERT OR IGNORE INTO taxonomies (key, label) VALUES ('{0}', '{0}'); INSERT OR IGNORE "
        "INTO terms (taxonomy_id, name) SELECT id, '{1}' FROM taxonomies WHERE key = '{0}'; "
        "INSERT INTO article_terms (article_id, taxonomy_id, term_id) SELECT {2}, t.taxonomy_id, "
        "t.id FROM terms t JOIN taxonomies tx ON t.taxonomy_id = tx.id WHERE tx.key = '{0}' AND "
        "t.name = '{1}'",
        taxonomy, term, article)));
  }

  // The asset is looked up by its hash, so the hash has to be recorded first; an unknown one
  // selects no row, and the insert then adds nothing without failing. Article -1 stands for the
  // site's own files.
  void link_asset(std::int64_t article, const std::string& hash, int size) {
    ASSERT_TRUE(db.execute(fmt::format(
        "INSERT INTO project_assets (article_id, asset_id, size, target_width, target_format, "
        "file_size) SELECT {}, id, {}, 10, 1, 10 FROM assets_dictionary WHERE asset_hash = '{}'",
        article, size, hash)));
  }

  // The filter is pasted in before the closing brace, so it has to be empty or start with a comma:
  // ,"limit":10 gives {"projectName":"site","limit":10}.
  Answer page(const std::string& filter) {
    return call("get_articles_paged_with_assets_api", R"({"projectName":"site")" + filter + "}");
  }

  static std::vector<std::int64_t> ids(const Answer& answer) {
    std::vector<std::int64_t> found;
    const auto value = answer.value();
    // An answer that is no array yields an empty list, so a test that may expect no ids has to
    // check answer.ok as well.
    if (!value.is_array()) return found;
    for (const auto& entry : value.as_array())
      found.push_back(entry.find("id")->as_number().as_i64().value());
    return found;
  }
};

// The article gets three term links, an asset link and a layout, so that the counts show which of
// them go with it.
TEST_F(ArticleReadingTest, DeletingAnArticleRemovesItsRowAndTermLinksOnly) {
  add_article(7, 1, 1, 0);
  for (const char* term : {"a", "b", "c"}) link_term(7, "tag", term);
  record_hash("0123456789abcdef", 2);
  link_asset(7, "0123456789abcdef", 4);
  ASSERT_TRUE(
      db.execute("INSERT INTO article_layouts (article_id, layouts_json) VALUES (7, '{}')"));

  const Answer answer = call("delete_article_api", R"({"projectName":"site","articleId":7})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM articles"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 0);
  // The terms themselves stay, and so do the layout and the asset link; the three links in
  // article_terms are gone.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 3);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_layouts"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM project_assets"), 1);

  // Deleting can be repeated: an id already deleted, a negative one and one never used all answer
  // null like the first call.
  for (const char* id : {"7", "-1", "12345"}) {
    EXPECT_EQ(
        call("delete_article_api", R"({"projectName":"site","articleId":)" + std::string(id) + "}")
            .json,
        "null");
  }
  // An absent project does fail, and this call puts "Database connection error: " before the text
  // that the count and the published pages answer without it.
  const Answer missing = call("delete_article_api", R"({"projectName":"absent","articleId":1})");
  ASSERT_FALSE(missing.ok);
  EXPECT_THAT(missing.error(),
              StartsWith("Database connection error: Database file not found at: "));
}

TEST_F(ArticleReadingTest, AFailedRowDeleteKeepsTheTermLinks) {
  add_article(3, 1, 1, 0);
  link_term(3, "tag", "kept");
  // The trigger refuses the delete of the article's row only; nothing hinders a delete of its term
  // links.
  ASSERT_TRUE(
      db.execute("CREATE TRIGGER keep BEFORE DELETE ON articles BEGIN SELECT "
                 "RAISE(ABORT, 'articles are locked'); END"));
  const Answer answer = call("delete_article_api", R"({"projectName":"site","articleId":3})");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "articles are locked");
  // A refused row delete may not leave the article behind without its terms.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms WHERE article_id = 3"), 1);
}

TEST_F(ArticleReadingTest, PagesOfTenThousandPostsInEveryFilterShape) {
  struct Row {
    std::int64_t id;
    int type;
    int status;
    std::int64_t date;
  };
  std::vector<Row> all;
  // One transaction holds all the inserts; otherwise each of the 10,600 would be a transaction of
  // its own and the test slow.
  ASSERT_TRUE(db.execute("BEGIN"));
  // Ten thousand posts, so that the page at 9,990 is full, and the other types.
  for (std::int64_t id = 1; id <= 10600; ++id) {
    // Ids 10,001 to 10,600 are shared out evenly, 150 for each type from 0 to 3. With the first
    // ten thousand that makes 10,150 rows of type 1, and 300 for a request of type 2, which takes
    // type 0 as well.
    const int type = id <= 10000 ? 1 : static_cast<int>(id % 4);
    // True for every third id, as 7 is no multiple of 3: ids 3 and 6 get status 1, ids 1 and 2 get
    // 0.
    const int status = static_cast<int>((id * 7) % 3 == 0);
    const std::int64_t date = (id * 31 % 97) * 86400;  // many articles share a date
    all.push_back({id, type, status, date});
    add_article(id, type, status, date);
  }
  // Statuses outside 0 and 1 are listed with every status and match no filter.
  ASSERT_TRUE(db.execute(
      "UPDATE articles SET status = -3 WHERE id % 89 = 0; UPDATE articles SET status = 5 WHERE "
      "id % 83 = 0"));
  ASSERT_TRUE(db.execute("COMMIT"));
  for (auto& row : all) {
    if (row.id % 83 == 0) row.status = 5;
    if (row.id % 89 == 0) row.status = -3;
  }

  // Works out the page from the rows in memory, independently of the database's query, so that
  // filter, order and offset are all checked. An empty status selects every status.
  const auto expected = [&](int type, std::optional<int> status, std::int64_t offset) {
    std::vector<Row> selected;
    for (const auto& row : all) {
      // Type 2 takes in the home page, type 0, with the fixed pages; any other type, 0 included,
      // matches only itself.
      const bool type_matches = type == 2 ? (row.type == 0 || row.type == 2) : row.type == type;
      if (type_matches && (!status || row.status == *status)) selected.push_back(row);
    }
    std::ranges::sort(selected, [](const Row& a, const Row& b) {
      // Newest date first and, on the same date, the higher id first. There are 97 different dates
      // for 10,600 rows, so without the id the order would be open.
      return std::tie(a.date, a.id) > std::tie(b.date, b.id);
    });
    std::vector<std::int64_t> page;
    // The ten here has to equal the limit in the requests below; an offset past the end gives an
    // empty page.
    for (std::size_t i = static_cast<std::size_t>(offset); i < selected.size() && page.size() < 10;
         ++i)
      page.push_back(selected[i].id);
    return page;
  };

  for (int type : {0, 1, 2, 3}) {
    for (const char* status : {"", R"(,"status":null)", R"(,"status":0)", R"(,"status":1)"}) {
      std::optional<int> wanted;
      // Only the last character is read: a status of 0 or 1 sets the filter, while a missing
      // status and null leave it empty, as both mean every status.
      if (std::string(status).ends_with("0")) wanted = 0;
      if (std::string(status).ends_with("1")) wanted = 1;
      // 9,990 lies past the end for every selection but the posts of every status, so it also
      // checks that such pages come back empty instead of failing.
      for (std::int64_t offset : {0, 9990}) {
        const Answer answer = page(
            fmt::format(R"(,"articleType":{}{},"limit":10,"offset":{})", type, status, offset));
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_THAT(ids(answer), ElementsAreArray(expected(type, wanted, offset)))
            << "type " << type << status << " offset " << offset;
      }
    }
  }
  // Makes sure the comparison above did not just match two empty lists: 10,150 posts leave 160
  // from this offset on, enough for a full page.
  EXPECT_EQ(ids(page(R"(,"articleType":1,"limit":10,"offset":9990)")).size(), 10u);
  // The database's rules: a negative limit is no limit, a negative offset zero.
  EXPECT_EQ(ids(page(R"(,"articleType":2,"limit":-1,"offset":-5)")).size(), 300u);
  // 4294967296 is 2 to the power of 32; cut to 32 bits it would become 0 and select a valid
  // status, so the call has to refuse it.
  EXPECT_FALSE(page(R"(,"articleType":1,"limit":10,"offset":0,"status":4294967296)").ok);
}

TEST_F(ArticleReadingTest, CountsTheRowsTheListPagesThroughForEveryFilter) {
  ASSERT_TRUE(db.execute("BEGIN"));
  for (std::int64_t id = 1; id <= 300; ++id) {
    // The 300 ids give 60 rows for each type from 0 to 4. The first common multiple of 17 and 19
    // is 323, so the two updates below never touch the same row.
    add_article(id, static_cast<int>(id % 5), static_cast<int>(id % 2), (id % 40) * 60);
  }
  // Besides the two statuses the list filters on, a negative and a large one,
  // which only the list of every status shows.
  ASSERT_TRUE(db.execute(
      "UPDATE articles SET status = -3 WHERE id % 17 = 0; UPDATE articles SET status = 5 WHERE "
      "id % 19 = 0; COMMIT"));

  const auto count = [&](const std::string& filter) {
    return call("get_articles_count_api", R"({"projectName":"site")" + filter + "}");
  };
  const std::string statuses[] = {"",
                                  R"(,"status":null)",
                                  R"(,"status":0)",
                                  R"(,"status":1)",
                                  R"(,"status":5)",
                                  R"(,"status":-3)"};
  // Type 4 has rows although no rule singles it out; type 9 has none, so its count has to be 0 and
  // not an error.
  for (int type : {0, 1, 2, 3, 4, 9}) {
    for (const auto& status : statuses) {
      const std::string filter = fmt::format(R"(,"articleType":{}{})", type, status);
      const Answer counted = count(filter);
      ASSERT_TRUE(counted.ok) << counted.json;
      // The same filter goes to both calls, and limit -1 lifts the limit, so the listing's length
      // is the full count.
      const Answer listed = page(filter + R"(,"limit":-1,"offset":0)");
      // Needed before the comparison: ids turns a failed answer into an empty list, which would
      // agree with a count of 0.
      ASSERT_TRUE(listed.ok) << listed.json;
      EXPECT_EQ(counted.value().as_number().as_i64(), static_cast<std::int64_t>(ids(listed).size()))
          << "type " << type << status;
    }
  }
  // Every row is counted once somewhere: the fixed pages with the home page,
  // the posts and the templates, the rest under their own type.
  EXPECT_EQ(count(R"(,"articleType":2)").json, "120");
  // The 120 above are 60 rows of type 0 and 60 of type 2; type 1 counts just its own 60.
  EXPECT_EQ(count(R"(,"articleType":1)").json, "60");
  EXPECT_EQ(count(R"(,"articleType":9)").json, "0");

  // Nothing is kept between calls: a deleted article is no longer counted.
  ASSERT_TRUE(call("delete_article_api", R"({"projectName":"site","articleId":1})").ok);
  // Article 1 has type 1, as 1 % 5 is 1, so this count drops by one.
  EXPECT_EQ(count(R"(,"articleType":1)").json, "59");

  const Answer missing =
      call("get_articles_count_api", R"({"projectName":"absent","articleType":1})");
  ASSERT_FALSE(missing.ok);
  EXPECT_THAT(missing.error(), StartsWith("Database file not found at: "));
  EXPECT_FALSE(count(R"(,"articleType":1,"status":4294967296)").ok);
}

TEST_F(ArticleReadingTest, PublishedPagesAreEveryPublishedRowButThePostsInIdOrder) {
  // {id, type, status}: the home page, fixed pages, a template, an unknown
  // type, posts, and drafts and odd statuses of each.
  const std::tuple<int, int, int> rows[] = {{9, 2, 1}, {3, 0, 1}, {4, 1, 1}, {5, 2, 0}, {6, 3, 1},
                                            {7, 7, 1}, {8, 2, 5}, {2, 1, 0}, {1, 2, 1}};
  // The ids go in out of order. Ids 4 and 2 are posts, 5 is a draft and 8 has status 5, so 1, 3,
  // 6, 7 and 9 remain, the unknown type 7 among them.
  for (const auto& [id, type, status] : rows) add_article(id, type, status, 100 - id);
  // The quote has to come back escaped, as the whole answer is compared as text.
  ASSERT_TRUE(db.execute("UPDATE articles SET slug = 'x\"y' WHERE id = 1"));
  const auto pages = [&](const std::string& site) {
    return call("get_published_pages_api", R"({"projectName":")" + site + R"("})");
  };
  const Answer answer = pages("site");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"([{"slug":"x\"y","title":"t1"},{"slug":"s3","title":"t3"},{"slug":"s6","title":"t6"},)"
      R"({"slug":"s7","title":"t7"},{"slug":"s9","title":"t9"}])");

  ASSERT_TRUE(db.execute("DELETE FROM articles"));
  // Without rows the answer is an empty array, not null or an error.
  EXPECT_EQ(pages("site").json, "[]");
  const Answer missing = pages("absent");
  ASSERT_FALSE(missing.ok);
  EXPECT_THAT(missing.error(), StartsWith("Database file not found at: "));
}

TEST_F(ArticleReadingTest, ListedArticlesCarryTheirTermsAndThumbnails) {
  const std::string with_small = "aaaaaaaaaaaaaaaa";
  const std::string original_only = "bbbbbbbbbbbbbbbb";
  const std::string no_files = "cccccccccccccccc";
  record_hash(with_small, 2);
  record_hash(original_only, 7);
  record_hash(no_files, 2);
  fs::create_directories(media_folder());
  // Only the first two hashes get files. The first has a small version beside its original, so
  // that the choice between them shows; the second has the original alone.
  for (const auto& name : {with_small + "_small.webp", with_small + ".png", original_only + ".bin"})
    std::ofstream(media_folder() / name) << "x";
  add_article(1, 1, 1, 500, "'" + with_small + "'");
  add_article(2, 1, 1, 400, "'" + original_only + "'");
  add_article(3, 1, 1, 300, "'" + no_files + "'");
  add_article(4, 1, 1, 200, "'dddddddddddddddd'");
  add_article(5, 1, 1, 100, "''");
  add_article(6, 1, 1, 100);
  link_term(1, "tag", "x");
  link_term(1, "tag", "y");
  link_term(1, "category", "news");

  const Answer answer = page(R"(,"articleType":1,"limit":10,"offset":0)");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto entries = answer.value().as_array();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(json::write(*entries[0].find("taxonomies")),
            R"({"category":["news"],"tag":["x","y"]})");
  // An article without terms still carries the member, as an empty object.
  EXPECT_EQ(json::write(*entries[1].find("taxonomies")), "{}");
  // The small version wins over the original; where there is none, as for the next article, the
  // original's path is answered.
  EXPECT_EQ(entries[0].find("thumbnail_path")->as_string(),
            (media_folder() / (with_small + "_small.webp")).string());
  EXPECT_EQ(entries[1].find("thumbnail_path")->as_string(),
            (media_folder() / (original_only + ".bin")).string());
  // Articles 3, 4, 6 and 5 each lack a file in their own way: a recorded hash with nothing on
  // disk, a hash never recorded, NULL and an empty text. The member is then left out altogether,
  // not set to null.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(entries[i].find("thumbnail_path"), nullptr) << i;
  // Same date: higher id first; a NULL modified date is answered as null.
  EXPECT_EQ(entries[4].find("id")->as_number().as_i64(), 6);
  // The last entry is article 5, compared whole: its empty thumbnail_source stays an empty text.
  const std::string first = json::write(entries[5]);
  EXPECT_EQ(first,
            R"({"article_type":1,"content":"c5","date":100,"excerpt":null,"exclude_from_recent":0,)"
            R"("id":5,"is_direct_html":0,"modified_date":null,"no_thumbnail":0,"noindex":0,)"
            R"("slug":"s5","status":1,"taxonomies":{},"thumbnail_source":"","title":"t5",)"
            R"("use_custom_layout":0})");

  // A row the page cannot read fails the whole page.
  ASSERT_TRUE(db.execute("UPDATE articles SET date = NULL WHERE id = 3"));
  EXPECT_FALSE(page(R"(,"articleType":1,"limit":10,"offset":0)").ok);
  // The unreadable row harms only a page that contains it: type 3 has no rows and still answers.
  EXPECT_EQ(page(R"(,"articleType":3,"limit":10,"offset":0)").json, "[]");
}

TEST_F(ArticleReadingTest, DetailsFindTheArticleTypesTheirArgumentSelects) {
  add_article(1, 1, 1, 0);
  add_article(2, 2, 1, 0);
  add_article(3, 0, 1, 0);
  add_article(4, 3, 1, 0);
  // Each case holds an id, the requested type and whether the article is found. Article 3, of type
  // 0, answers to both 0 and 2. Type 7 finds the page of type 2, whereas the count answers 0 for
  // the unknown type 9.
  const std::tuple<int, int, bool> cases[] = {
      {1, 1, true}, {2, 1, false}, {1, 2, false}, {2, 2, true},  {3, 0, true},  {3, 2, true},
      {4, 3, true}, {4, 1, false}, {2, 7, true},  {1, 3, false}, {3, 3, false},
  };
  for (const auto& [id, type, found] : cases) {
    const Answer answer = call("get_article_details_with_assets_api",
                               fmt::format(R"({{"projectName":"site","articleId":{},)"
                                           R"("articleType":{}}})",
                                           id, type));
    EXPECT_EQ(answer.ok, found) << id << "/" << type << answer.json;
    if (!found) {
      EXPECT_EQ(answer.error(), "Article not found");
    }
  }
}

TEST_F(ArticleReadingTest, DetailsCarryTheLayoutTermsAndTheFilesOfArticleAndSite) {
  add_article(5, 1, 1, 86400);
  link_term(5, "tag", "a");
  link_term(5, "tag", "b");
  const std::string own = "1111111111111111";
  const std::string site = "2222222222222222";
  const std::string unknown_format = "3333333333333333";
  const std::string no_format = "4444444444444444";
  record_hash(own, 3);
  record_hash(site, 7);
  record_hash(unknown_format, 6);
  // Recorded without a format, this hash is linked to the article below but is not among the
  // expected files.
  record_hash(no_format, std::nullopt);
  // Three sizes of one asset have to come back as a single file.
  for (int size : {1, 2, 4}) link_asset(5, own, size);
  link_asset(5, site, 4);
  link_asset(5, no_format, 4);
  // The same asset is linked to the article and to the site, and is expected once in each group,
  // so the answer names its file twice.
  link_asset(-1, site, 4);
  link_asset(-1, unknown_format, 1);

  Answer answer = call("get_article_details_with_assets_api",
                       R"({"projectName":"site","articleId":5,"articleType":1})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const std::string media = media_folder().string();
  // No article_layouts row exists yet, so the layout, background and theme are present as null.
  EXPECT_THAT(
      answer.json,
      StartsWith(
          R"({"article":{"article_type":1,"background_json":null,"content":"c5","custom_theme":null,)"
          R"("date":86400,"direct_html":null,"excerpt":null,"exclude_from_recent":0,"id":5,)"
          R"("is_direct_html":0,"layouts_json":null,"modified_date":null,"no_thumbnail":0,)"
          R"("noindex":0,"slug":"s5","status":1,"taxonomies":{"tag":["a","b"]},)"
          R"("thumbnail_source":null,"title":"t5","use_custom_layout":0},"assets":[)"));
  const auto assets = *answer.value().find("assets");
  std::vector<std::string> files;
  for (const auto& file : assets.as_array()) {
    files.push_back(file.find("file_name")->as_string());
    EXPECT_EQ(file.find("absolute_path")->as_string(),
              media + "/" + file.find("file_name")->as_string());
  }
  // The article's own files (one per asset, in any order), then the site's.
  ASSERT_EQ(files.size(), 4u);
  // The halves are compared separately: the order of the two groups is fixed, the order within
  // each is not.
  EXPECT_THAT(std::vector(files.begin(), files.begin() + 2),
              ::testing::UnorderedElementsAre(own + ".jpg", site + ".bin"));
  EXPECT_THAT(std::vector(files.begin() + 2, files.end()),
              ::testing::UnorderedElementsAre(site + ".bin", unknown_format + ".avif"));
  // The record's own member order.
  EXPECT_THAT(answer.json, ::testing::HasSubstr(R"({"file_name":")"));

  ASSERT_TRUE(db.execute(
      "INSERT INTO article_layouts (article_id, layouts_json, background_json, custom_theme) "
      "VALUES (5, '{\"columns\":[]}', '{}', 'dark')"));
  answer = call("get_article_details_with_assets_api",
                R"({"projectName":"site","articleId":5,"articleType":1})");
  EXPECT_THAT(answer.json, ::testing::HasSubstr(R"("custom_theme":"dark",)"));
  // The layout is stored as text and answered as a string with its quotes escaped, not as a nested
  // object.
  EXPECT_THAT(answer.json, ::testing::HasSubstr(R"("layouts_json":"{\"columns\":[]}",)"));

  const Answer site_files =
      call("get_article_resolved_assets_api", R"({"projectName":"site","articleId":-1})");
  ASSERT_TRUE(site_files.ok) << site_files.json;
  // Asked for on its own, article -1 gives just the two files linked to the site.
  EXPECT_EQ(site_files.value().as_array().size(), 2u);
  const Answer missing =
      call("get_article_resolved_assets_api", R"({"projectName":"absent","articleId":-1})");
  EXPECT_THAT(missing.error(), StartsWith("Database file not found at: "));
}

}  // namespace
}  // namespace quorvane::testing
