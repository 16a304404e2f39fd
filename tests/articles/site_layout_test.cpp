// The site-wide layout: its row, the articles that follow it, and the
// site-wide image links, all undone together on failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "articles/articles_fixture.hpp"
#include "articles/site_layout.hpp"

namespace quorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The tests set up articles with add_follower, send a layout with update and read the result back
// with layout_of. The site's own layout lives in the same table as the articles' layouts, under
// article id -1.
class SiteLayoutTest : public ArticlesTest {
 protected:
  // The layout travels as a JSON string that itself holds text, not as a nested object, which is
  // why text that is no JSON can be sent too. The extra arguments must begin with a comma.
  Answer update(const std::string& layout_json, const std::string& extra = "") {
    return call("update_project_layout_api",
                R"({"projectName":"site","layoutJson":)" + json_text(layout_json) + extra + "}");
  }

  // A use_custom_layout of 2 makes the article follow the site, while 1 keeps its own layout.
  // Without a layout no article_layouts row is made, which differs from a row holding an empty
  // one.
  void add_follower(std::int64_t id, std::int64_t use_custom_layout,
                    std::optional<std::string> layout) {
    ASSERT_TRUE(db.execute(fmt::format(
        "INSERT INTO articles (id, slug, title, use_custom_layout) VALUES ({0}, 's', 't', {1})", id,
        use_custom_layout)));
    if (!layout) return;
    auto insert =
        db.prepare("INSERT INTO article_layouts (article_id, layouts_json) VALUES (?1, ?2)")
            .value();
    // The layout is bound, not formatted into the SQL, so quotes in it need no escaping.
    ASSERT_TRUE(insert.bind_all(id, *layout));
    ASSERT_TRUE(insert.run());
  }

  std::string layout_of(std::int64_t id, const std::string& column = "layouts_json") {
    return text(db,
                fmt::format("SELECT {} FROM article_layouts WHERE article_id = {}", column, id));
  }
};

TEST_F(SiteLayoutTest, AnEmptyObjectGivesFollowersOnlyTheSiteKeys) {
  add_follower(1, 2, std::nullopt);
  add_follower(2, 1, R"({"columns":[{"width":"1fr"}]})");
  const Answer answer = update("{}", R"(,"layoutsJson":null,"customSiteDataJson":"x")");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // The site row keeps the layout as sent, without filling in missing keys; the background column
  // and the followers get them as null.
  EXPECT_EQ(layout_of(-1), "{}");
  EXPECT_EQ(layout_of(-1, "background_json"),
            R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,"bg_size":null})");
  EXPECT_EQ(layout_of(-1, "custom_theme"), "<null>");
  // The follower had no layout row before, so the update creates one. Article 2, which does not
  // follow, must stay exactly as it was.
  EXPECT_EQ(layout_of(1),
            R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,"bg_size":null,)"
            R"("columns":[],"custom_theme":null,"favicon":null})");
  EXPECT_EQ(layout_of(2), R"({"columns":[{"width":"1fr"}]})");
}

TEST_F(SiteLayoutTest, TextThatIsNotJsonIsStoredAndTouchesNoArticle) {
  add_follower(1, 2, R"({"columns":[]})");
  // The call succeeds and the site row holds the text unchanged, but there are no keys to pass on,
  // so followers are skipped.
  ASSERT_TRUE(update("not json {").ok);
  EXPECT_EQ(layout_of(-1), "not json {");
  EXPECT_EQ(layout_of(1), R"({"columns":[]})");
}

TEST_F(SiteLayoutTest, MediaReferencesBecomeTheirShortForm) {
  // The rule is to cut at the first dot and then to at most 16 bytes: "my.photo.png" gives "my",
  // and 20 digits give the first 16. The two-byte characters fit eight times into 16 bytes, so the
  // ninth is dropped whole.
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdef.webp", "0123456789abcdef"},
      {"my.photo.png", "my"},
      {"0123456789abcdef0123", "0123456789abcdef"},
      {"", ""},
      // Nine two-byte characters are 18 bytes: the cut keeps whole characters.
      {"ééééééééé.png", "éééééééé"},
  };
  for (const auto& [reference, short_form] : cases) {
    EXPECT_EQ(quorvane::articles::media_short_form(reference), short_form) << reference;
  }
  add_follower(1, 2, "{}");
  ASSERT_TRUE(update(R"({"bg_image":"0123456789abcdef.webp","favicon":"fav.ico","bg_size":5,)"
                     R"("custom_theme":"dark","extra":{"b":1,"a":2}})")
                  .ok);
  // Both references are shortened inside the layout itself, other values pass through, and keys
  // are sorted at every level, so "extra" comes back with "a" before "b".
  EXPECT_EQ(layout_of(-1), R"({"bg_image":"0123456789abcdef","bg_size":5,"custom_theme":"dark",)"
                           R"("extra":{"a":2,"b":1},"favicon":"fav"})");
  EXPECT_EQ(layout_of(-1, "background_json"),
            R"({"bg_attachment":null,"bg_image":"0123456789abcdef","bg_repeat":null,"bg_size":5})");
  EXPECT_EQ(layout_of(1, "custom_theme"), "dark");

  // A number is no reference: it stays in the layout, the background has null.
  ASSERT_TRUE(update(R"({"bg_image":42})").ok);
  EXPECT_EQ(layout_of(-1), R"({"bg_image":42})");
  EXPECT_EQ(layout_of(-1, "background_json"),
            R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,"bg_size":null})");
  EXPECT_EQ(layout_of(1), R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,)"
                          R"("bg_size":null,"columns":[],"custom_theme":null,"favicon":null})");
}

TEST_F(SiteLayoutTest, FollowersKeepTheirOwnMainColumnInTheSitesPlace) {
  const std::string site =
      R"({"columns":[{"width":"250px","blocks":["s1"]},{"width":"1fr","blocks":["site"]},)"
      R"({"width":"300px"}]})";
  // Three kinds of follower: one with a "1fr" column of its own, one without, and one whose stored
  // layout cannot be parsed.
  add_follower(1, 2, R"({"columns":[{"width":"1fr","blocks":["own"]},{"width":"200px"}],"x":1})");
  add_follower(2, 2, R"({"columns":[{"width":"200px","blocks":["own"]}]})");
  add_follower(3, 2, "broken");
  ASSERT_TRUE(update(site).ok);
  const std::string rest = R"(,"custom_theme":null,"favicon":null})";
  // The site's columns are 250px, 1fr and 300px. The article's "1fr" column replaces the middle
  // one, while its 200px column and its key "x" are lost.
  EXPECT_EQ(layout_of(1),
            R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,"bg_size":null,"columns":[)"
            R"({"blocks":["s1"],"width":"250px"},{"blocks":["own"],"width":"1fr"},)"
            R"({"width":"300px"}])" +
                rest);
  // With no "1fr" column to keep, or no readable layout, the follower takes the site's columns
  // unchanged, and the broken text does not fail the update.
  for (int id : {2, 3}) {
    EXPECT_EQ(layout_of(id),
              R"({"bg_attachment":null,"bg_image":null,"bg_repeat":null,"bg_size":null,)"
              R"("columns":[{"blocks":["s1"],"width":"250px"},{"blocks":["site"],"width":"1fr"},)"
              R"({"width":"300px"}])" +
                  rest)
        << id;
  }

  // Without a site "1fr" column the article's own one takes the first place.
  ASSERT_TRUE(update(R"({"columns":[{"width":"100px"},{"width":"2fr"}]})").ok);
  // The article still has its own column from the first update. It replaces the 100px column
  // instead of being put before it, so the count stays at two.
  EXPECT_THAT(layout_of(1), ::testing::HasSubstr(
                                R"("columns":[{"blocks":["own"],"width":"1fr"},{"width":"2fr"}])"));
}

TEST_F(SiteLayoutTest, SiteLinksFollowTheHashesTheLayoutMentions) {
  // Each window of 16 digits in a run counts: the first run has 17 digits and gives two
  // overlapping results, while the second has 15 before the "z" and gives none.
  EXPECT_THAT(quorvane::articles::hexadecimal_runs("x0123456789abcdef0y0123456789abcdez"),
              ElementsAre("0123456789abcdef", "123456789abcdef0"));
  EXPECT_TRUE(quorvane::articles::hexadecimal_runs("0123456789abcde").empty());

  const std::string background = add_image("photo.png", media::target_format::png);
  const std::string favicon = add_image("rgba.png", media::target_format::png);
  ASSERT_TRUE(
      update(fmt::format(R"({{"bg_image":"{}.png","favicon":"{}.png"}})", background, favicon)).ok);
  // DISTINCT is needed because one image can have several link rows, one for each stored variant.
  const std::string sql =
      "SELECT DISTINCT d.asset_hash FROM project_assets p JOIN assets_dictionary d ON p.asset_id "
      "= d.id WHERE p.article_id = -1";
  EXPECT_THAT(values(sql), UnorderedElementsAre(background, favicon));
  EXPECT_TRUE(fs::exists(variant_folder() / media::variant_asset_file_name(background, 4)));

  // The links are replaced, not added to: the favicon is no longer mentioned, so its link has to
  // go.
  ASSERT_TRUE(update(fmt::format(R"({{"bg_image":"{}.png"}})", background)).ok);
  EXPECT_THAT(values(sql), ElementsAre(background));
  ASSERT_TRUE(update(R"({"columns":[]})").ok);
  EXPECT_TRUE(values(sql).empty());
}

TEST_F(SiteLayoutTest, AFailingAnalysisUndoesEveryRow) {
  add_follower(1, 2, R"({"columns":[{"width":"1fr"}]})");
  ASSERT_TRUE(update(R"({"columns":[{"width":"1fr"}],"custom_theme":"before"})").ok);
  const std::string broken = add_image("truncated.png", media::target_format::png);
  // The dump is taken after add_image, so the dictionary row of the broken image is in both dumps
  // and any difference comes from the update.
  const std::string before = dump();
  const Answer answer =
      update(fmt::format(R"({{"columns":[],"bg_image":"{}.png","custom_theme":"after"}})", broken));
  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.error(), ::testing::HasSubstr("truncated"));
  // The new layout would have changed the site row, its theme and the follower. Comparing every
  // table shows that none of it outlived the failed image.
  EXPECT_EQ(dump(), before);

  const Answer missing =
      call("update_project_layout_api", R"({"projectName":"absent","layoutJson":"{}"})");
  EXPECT_THAT(missing.error(), ::testing::StartsWith("Database file not found at: "));
  // Asking for an unknown project must not create its folder as a side effect of opening the
  // database.
  EXPECT_FALSE(fs::exists(project_folder("absent")));
}

TEST_F(SiteLayoutTest, NamedLayoutsAreKeptInTheProjectRow) {
  // The names are stored in the project's own row, which this test has to insert itself.
  ASSERT_TRUE(db.execute("INSERT INTO projects (name, site_title) VALUES ('site', 'Site')"));
  // Stored in the compact form, members in byte order.
  const std::string named = R"({"two-cols":{"columns":[],"id":"two-cols","name":"Two Cols"}})";
  ASSERT_TRUE(update("{}", R"(,"layoutsJson":)" + json_text(named)).ok);
  EXPECT_EQ(text(db, "SELECT named_layouts_json FROM projects WHERE name = 'site'"), named);

  // Absent names keep what is stored; a text that is no JSON object is refused.
  ASSERT_TRUE(update("{}").ok);
  EXPECT_EQ(text(db, "SELECT named_layouts_json FROM projects WHERE name = 'site'"), named);
  // An array is valid JSON but not an object, so it is refused, and the names stored earlier must
  // survive the refusal.
  const Answer broken = update("{}", R"(,"layoutsJson":"[1]")");
  EXPECT_THAT(broken.error(), ::testing::HasSubstr("not a JSON object"));
  EXPECT_EQ(text(db, "SELECT named_layouts_json FROM projects WHERE name = 'site'"), named);

  // The interface reads them back through the generic project query.
  const Answer read = call("query_project_data_api",
                           R"({"projectName":"site","tableName":"projects",)"
                           R"("selectColumns":["named_layouts_json"],"filterColumn":"name",)"
                           R"("filterValue":"site"})");
  ASSERT_TRUE(read.ok) << read.json;
  // The column comes back as a JSON string, not as a nested object, so the reader has to parse it
  // a second time.
  EXPECT_EQ(read.json, R"([{"named_layouts_json":)" + json_text(named) + "}]");
}

}  // namespace
}  // namespace quorvane::testing
