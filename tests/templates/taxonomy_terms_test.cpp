// Adding, counting and deleting taxonomy terms of a project.

#include <gtest/gtest.h>

#include "api/articles/commands.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::api::articles {
namespace {

// Runs the commands that add, count, delete and clean up taxonomy terms on the project database
// "site". Adding a term trims its name, creates the taxonomy if its key is new and then inserts
// the term; counting joins the terms with article_terms, and deleting removes a term's links along
// with it. The tests go through the commands and check the result by direct SQL on db, using
// triggers or break_row where a database failure is wanted.
class TaxonomyTermsTest : public testing::StoreTest {
 protected:
  // Gives the answer as JSON text, in which each term has its keys in the order count, id, name.
  // After a failure, which is recorded here, it gives an empty string.
  std::string usage(const std::string& taxonomy) {
    auto answer = get_taxonomy_terms_usage_api(context, "site", taxonomy);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::write(*answer) : "";
  }

  // The name is pasted between single quotes, so it must not hold one itself.
  std::int64_t term_id(const std::string& name) {
    return scalar(db, "SELECT id FROM terms WHERE name = '" + name + "'");
  }

  // Links the term to `count` new articles.
  void link(const std::string& name, int count) {
    // The articles are numbered from 100 on. The taxonomy and term ids come from the term's own
    // row, so a name that does not exist would link nothing.
    for (int index = 0; index < count; ++index) {
      ASSERT_TRUE(
          db.execute("INSERT INTO article_terms (article_id, taxonomy_id, term_id) SELECT " +
                     std::to_string(100 + index) + ", taxonomy_id, id FROM terms WHERE name = '" +
                     name + "'"));
    }
  }

  storage::Connection db = make_project("site");
};

TEST_F(TaxonomyTermsTest, AddsTrimmedNamesOnce) {
  struct Case {
    const char* taxonomy;
    const char* name;
  } cases[] = {{"tag", "  news  "},
               {"tag", "news"},
               {"tag", "News"},
               {"tag", "\u3000ニュース\u3000"},
               {"series", "part one"}};
  // Five calls leave four terms: "  news  " and "news" are the same once trimmed, "News" differs
  // by case, and the ideographic spaces U+3000 around the fourth name are trimmed too.
  for (const auto& c : cases) ASSERT_TRUE(add_taxonomy_term(context, "site", c.taxonomy, c.name));
  EXPECT_EQ(usage("tag"), R"([{"count":0,"id":1,"name":"news"},{"count":0,"id":2,"name":"News"},)"
                          R"({"count":0,"id":3,"name":"ニュース"}])");
  // A new key creates its taxonomy, labelled by the key.
  EXPECT_EQ(text(db, "SELECT label FROM taxonomies WHERE key = 'series'"), "series");
  // The id 4 follows the three tags, since the terms of all taxonomies share one numbering.
  EXPECT_EQ(usage("series"), R"([{"count":0,"id":4,"name":"part one"}])");
  // A key without a taxonomy counts as an empty list, not as an error.
  EXPECT_EQ(usage("unknown"), "[]");
}

TEST_F(TaxonomyTermsTest, RefusesAnEmptyNameBeforeWriting) {
  for (const char* name : {"", "   ", "\u3000\t\n"}) {
    auto added = add_taxonomy_term(context, "site", "fresh", name);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "ERR_EMPTY_TERM_NAME");
  }
  // The name is checked before the taxonomy is created, so three refusals left no "fresh" key.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM taxonomies WHERE key = 'fresh'"), 0);
  // The missing database is reported first.
  auto missing = add_taxonomy_term(context, "absent", "tag", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Database file not found at: "));
}

TEST_F(TaxonomyTermsTest, ReportsATermThatFailsToInsert) {
  // The trigger blocks terms only, so the step before it, creating the taxonomy, still succeeds.
  ASSERT_TRUE(
      db.execute("CREATE TRIGGER refuse_terms BEFORE INSERT ON terms BEGIN SELECT "
                 "RAISE(ABORT, 'terms are closed'); END"));
  auto refused = add_taxonomy_term(context, "site", "brand-new", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "terms are closed");
  // The taxonomy made before the failing insert stays.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM taxonomies WHERE key = 'brand-new'"), 1);
}

TEST_F(TaxonomyTermsTest, ReportsATaxonomyThatCannotBeCreated) {
  // The taxonomy's insert fails, so the term's insert finds no taxonomy and
  // writes nothing: that is a failure, not a success.
  ASSERT_TRUE(
      db.execute("CREATE TRIGGER refuse_taxonomies BEFORE INSERT ON taxonomies BEGIN "
                 "SELECT RAISE(ABORT, 'taxonomies are closed'); END"));
  auto refused = add_taxonomy_term(context, "site", "brand-new", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "taxonomies are closed");
  // An existing taxonomy still takes new terms, and an existing term is fine.
  EXPECT_TRUE(add_taxonomy_term(context, "site", "tag", "x"));
  // Adding the same name again succeeds without a second row, as the count below shows.
  EXPECT_TRUE(add_taxonomy_term(context, "site", "tag", "x"));
  EXPECT_EQ(usage("tag"), R"([{"count":0,"id":1,"name":"x"}])");
}

TEST_F(TaxonomyTermsTest, CountsArticleLinks) {
  for (const char* name : {"a", "b"}) ASSERT_TRUE(add_taxonomy_term(context, "site", "tag", name));
  link("a", 3);
  // A term without links is still listed, with a count of 0.
  EXPECT_EQ(usage("tag"), R"([{"count":3,"id":1,"name":"a"},{"count":0,"id":2,"name":"b"}])");
}

TEST_F(TaxonomyTermsTest, CountingFailsWhenAReadFailsPartWay) {
  for (const char* name : {"first", "second", "third"}) {
    ASSERT_TRUE(add_taxonomy_term(context, "site", "tag", name));
  }
  // Makes reading a name fail in the middle of the rows. The command must answer with the error
  // and not with the terms read so far.
  break_row(db, "terms", "id,taxonomy_id,name", "name");
  auto answer = get_taxonomy_terms_usage_api(context, "site", "tag");
  ASSERT_FALSE(answer) << json::write(*answer);
  EXPECT_EQ(answer.error(), "malformed JSON");
}

TEST_F(TaxonomyTermsTest, DeletesByExactNameWithTheLinks) {
  ASSERT_TRUE(add_taxonomy_term(context, "site", "tag", "a"));
  // Gives the term two links, so that the empty article_terms at the end proves that they were
  // deleted with it.
  link("a", 2);
  ASSERT_TRUE(delete_taxonomy_term(context, "site", "tag", " a "));  // not trimmed: no match
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 1);
  ASSERT_TRUE(delete_taxonomy_term(context, "site", "category", "a"));  // other taxonomy
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 1);
  ASSERT_TRUE(delete_taxonomy_term(context, "site", "tag", "a"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 0);
  // The taxonomy outlives its last term.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM taxonomies WHERE key = 'tag'"), 1);
}

TEST_F(TaxonomyTermsTest, CleansUpSelectedIdsOfAnyTaxonomy) {
  ASSERT_TRUE(add_taxonomy_term(context, "site", "tag", "a"));
  ASSERT_TRUE(add_taxonomy_term(context, "site", "category", "b"));
  ASSERT_TRUE(add_taxonomy_term(context, "site", "tag", "c"));
  link("b", 1);
  // An empty selection is a success that deletes nothing.
  ASSERT_TRUE(cleanup_selected_taxonomy_terms_api(context, "site", {}));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 3);
  ASSERT_TRUE(
      cleanup_selected_taxonomy_terms_api(context, "site", {term_id("a"), term_id("b"), 999}));
  // The ids of a tag and of a category go in one call, and 999, which no term has, does no harm.
  // Only "c" is left.
  EXPECT_EQ(text(db, "SELECT group_concat(name) FROM terms"), "c");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 0);
  EXPECT_FALSE(cleanup_selected_taxonomy_terms_api(context, "absent", {1}));
}

}  // namespace
}  // namespace quorvane::api::articles
