// Saving an article through the command: the rows it writes in one
// transaction, the progress lines it answers and emits, and the rollback of
// everything when the asset analysis fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "articles/articles_fixture.hpp"
#include "records/records.hpp"

namespace quorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Prefix of the lines the command itself logs, with the trailing space included. The asset
// analysis uses "[asset_analyzer] " instead, so a test can tell from the start of a line which of
// the two wrote it.
const std::string tag = "[save_article_and_assets_api] ";

// Adds to the shared fixture what the save tests need: sending an article to the project "site",
// and reading back the answered lines, the image links and single columns of the article row.
class ArticleSaveTest : public ArticlesTest {
 protected:
  // Pastes the article into the arguments unquoted, so it has to be JSON text already; the last
  // brace closes the outer object. For example {"id":9} is sent as
  // {"projectName":"site","article":{"id":9}}.
  Answer save(const std::string& article_json) {
    return call("save_article_and_assets_api",
                R"({"projectName":"site","article":)" + article_json + "}");
  }

  // Gives an empty list when the answer's value is not an array, so a test that expects lines
  // fails on its own comparison. The elements of an array must be strings.
  static std::vector<std::string> lines(const Answer& answer) {
    std::vector<std::string> found;
    const auto value = answer.value();
    if (!value.is_array()) return found;
    for (const auto& line : value.as_array()) found.push_back(line.as_string());
    return found;
  }

  // An image has one project_assets row for each size, so DISTINCT reduces its rows to a single
  // hash. The ordering makes the result comparable with ElementsAre.
  std::vector<std::string> linked_hashes(std::int64_t article_id) {
    return values(fmt::format(
        "SELECT DISTINCT d.asset_hash FROM project_assets p JOIN assets_dictionary d ON "
        "p.asset_id = d.id WHERE p.article_id = {} ORDER BY d.asset_hash",
        article_id));
  }

  // The column name goes into the SQL as it is, so pass only literals. Values come back as text: a
  // number reads "0", and a NULL reads "<null>".
  std::string article_column(std::int64_t id, const std::string& column) {
    return text(db, fmt::format("SELECT {} FROM articles WHERE id = {}", column, id));
  }
};

// Calls the interface would never make are refused with a short text and
// change nothing: an article without an id, a preset or theme id of
// megabytes, a name of megabytes (quoted by its start only).
TEST_F(ArticleSaveTest, MalformedCallsAreRefusedWithShortTextsAndStoreNothing) {
  const std::string huge(17 * 1024 * 1024, 'x');
  // Each case gives only the start of the expected error, because the rest may quote the input or
  // carry further detail.
  const struct {
    std::string command;
    std::string arguments;
    std::string text_start;
  } cases[] = {
      {"save_article_and_assets_api", R"({"projectName":"site","article":{}})",
       "invalid args `article` for command `save_article_and_assets_api`: missing field `id`"},
      {"save_article_and_assets_api", R"({"projectName":"site","article":[]})",
       "invalid args `article` for command `save_article_and_assets_api`: invalid length 0, "
       "expected struct Article with 38 elements"},
      {"save_article_and_assets_api", R"({"projectName":"site","article":{"status":3000000000}})",
       "invalid args `article` for command `save_article_and_assets_api`: invalid value: "
       "integer `3000000000`, expected i32"},
      {"add_block_preset", R"({"id":")" + huge + R"(","label":"L","html":"<p>x</p>"})",
       "ERR_INVALID_PRESET_ID: xxxx"},
      {"add_block_preset", R"({"id":"","label":"L","html":"<p>x</p>"})", "ERR_INVALID_PRESET_ID: "},
      {"save_custom_template", R"({"templateId":")" + huge + R"(","html":"<html>"})",
       "ERR_INVALID_TEMPLATE_ID: xxxx"},
      {"save_custom_template", R"({"templateId":"","html":"<html>"})", "ERR_INVALID_TEMPLATE_ID: "},
      {"save_custom_template", R"({"templateId":"dark\ntheme","html":"<html>"})",
       "ERR_INVALID_TEMPLATE_ID: "},
      {"save_article_and_assets_api",
       R"({"projectName":"X)" + huge + R"(","article":{"id":5,"title":"t"}})",
       "Database connection error: ERR_INVALID_PROJECT_NAME: Xxxx"},
      {"get_articles_count_api", R"({"projectName":"site","articleType":")" + huge + R"("})",
       "invalid args `articleType` for command `get_articles_count_api`: invalid type: string "
       "\"xxxx"},
  };
  // Matching the start alone would also accept an error that goes on to quote all 17 MiB, hence
  // the separate limit of 400 bytes. The failure messages are cut to 300 bytes for the same
  // reason, so a broken case does not flood the test output.
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.arguments);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_THAT(answer.error(), StartsWith(c.text_start)) << answer.error().substr(0, 300);
    EXPECT_LT(answer.error().size(), 400u) << answer.error().substr(0, 300);
  }
  // Checked once after all the cases: a row, preset or theme left behind by any one of the refused
  // calls would show up here.
  EXPECT_EQ(text(db, "SELECT COUNT(*) FROM articles"), "0");
  auto presets = call("get_block_presets", R"({"name":"site"})");
  ASSERT_TRUE(presets.ok) << presets.error();
  EXPECT_EQ(presets.value(), json::Value(json::Array{}));
  auto themes = call("get_custom_templates", "{}");
  ASSERT_TRUE(themes.ok) << themes.error();
  EXPECT_EQ(themes.value(), json::Value(json::Array{}));
}

// The record's list form names the id first, so a list that holds one is a
// whole article.
TEST_F(ArticleSaveTest, AnArticleSentAsAListIsStoredUnderItsId) {
  // Only the first three positions, id, slug and title, are given, and the record accepts the rest
  // as absent. The empty list in the test above is refused because it lacks even the id.
  const Answer answer = save(R"([12,"listed","Listed title"])");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(article_column(12, "slug"), "listed");
  EXPECT_EQ(article_column(12, "title"), "Listed title");
}

TEST_F(ArticleSaveTest, APostWithOneImageAnswersItsLinesInOrderAndEmitsItsOwn) {
  // The image has to be recorded before the save, because the command looks up each hash it finds
  // in the HTML to resolve a file name.
  const std::string hash = add_image("photo.png", media::target_format::png);
  // fmt turns the doubled braces into single ones, while the backslashes stay in the raw string
  // and become the JSON escapes for the quotes around the hash.
  const Answer answer = save(fmt::format(
      R"({{"id":5,"title":"Grüße","content":"<p>é</p><img data-hash=\"{}\">","article_type":1,)"
      R"("date":"2024-03-05","status":1}})",
      hash));
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto answered = lines(answer);
  // Four opening lines, at least one from the analysis and two closing ones make seven. The check
  // must stop the test, since the indexes below would otherwise run past the end of the list.
  ASSERT_GE(answered.size(), 7u);
  EXPECT_EQ(answered[0], tag + "Initiating SQLite transaction batch for article ID: 5");
  // Characters are counted, not bytes. "Grüße" is 5 characters in 7 bytes. The content is 8 for
  // the paragraph, 16 up to the opening quote, 16 for the hash and 2 for the closing quote and
  // bracket, which makes 42; in bytes it would be 43.
  EXPECT_EQ(answered[1], tag + "DB Write debug - Title chars: 5, Content chars: 42");
  EXPECT_EQ(answered[2], tag + "Extracted 1 image hashes from HTML content.");
  EXPECT_EQ(answered[3],
            fmt::format("{}Resolved filename '{}.png' for hash '{}'.", tag, hash, hash));
  // Covers everything between the four opening and the two closing lines. The bound is written as
  // an addition because the size is unsigned, and subtracting from it could wrap round for a short
  // list.
  for (std::size_t i = 4; i + 2 < answered.size(); ++i)
    EXPECT_THAT(answered[i], StartsWith("[asset_analyzer] "));
  EXPECT_EQ(answered[answered.size() - 2],
            tag + "Successfully committed unified SQLite transaction.");
  EXPECT_EQ(answered.back(), tag + "Finished save_article_and_assets_api workflow successfully.");
  // The analysis's lines and the commit line are not events.
  EXPECT_THAT(log_events(),
              ElementsAre(answered[0], answered[1], answered[2], answered[3], answered.back()));

  // Midnight UTC at the start of 5 March 2024, in seconds since 1970.
  EXPECT_EQ(article_column(5, "date"), "1709596800");
  EXPECT_THAT(linked_hashes(5), ElementsAre(hash));
  EXPECT_TRUE(fs::exists(variant_folder() / media::variant_asset_file_name(hash, 4)));
}

TEST_F(ArticleSaveTest, StoresTheDateAsMidnightUtcWhateverTheTimeZone) {
  // This zone is 14 hours ahead of UTC, so a conversion that used local time would store
  // 1709546400, which is 50400 seconds too early.
  home.env().set("TZ", "Pacific/Kiritimati");
  // Only a real calendar day written as YYYY-MM-DD counts. Other separators, a time after the
  // date, empty text and a day that does not exist (February 2024 ends on the 29th) are stored as
  // 0, and the save still succeeds.
  const std::pair<const char*, const char*> cases[] = {{"2024-03-05", "1709596800"},
                                                       {"", "0"},
                                                       {"2024/03/05", "0"},
                                                       {"2024-03-05T10:00", "0"},
                                                       {"2024-02-30", "0"}};
  for (const auto& [date, stored] : cases) {
    // Every case saves article 9 again, so the zeros also prove that an unusable date replaces the
    // good one stored by the first case.
    ASSERT_TRUE(save(fmt::format(R"({{"id":9,"date":"{}"}})", date)).ok);
    EXPECT_EQ(article_column(9, "date"), stored) << date;
  }
}

TEST_F(ArticleSaveTest, TheThumbnailHashIsStoredAndLinkedOnlyWhenShown) {
  const std::string hash = add_image("photo.png", media::target_format::png);
  // The hash is taken from the file name after either kind of slash, with or without a size
  // suffix. With no_thumbnail set it is still stored, but the image is not linked. A name without
  // a hash, or with only 15 of its 16 digits, is stored as NULL.
  struct Case {
    std::string source;
    bool no_thumbnail;
    std::string stored;
    bool linked;
  } cases[] = {
      {"assets/media/" + hash + ".png", false, hash, true},
      {"C:\\media\\" + hash + "_small.webp", false, hash, true},
      {"assets/media/" + hash + ".png", true, hash, false},
      {"photo.png", false, "<null>", false},
      {"media/" + hash.substr(0, 15) + ".png", false, "<null>", false},
  };
  // All cases save article 3, so their order matters: the third expects no link although the
  // second has just made one, which shows that the old link is removed.
  for (const auto& c : cases) {
    // json_text supplies the quotes and escapes the backslashes of the Windows path, so the
    // placeholder for the source stands without quotes.
    const Answer answer = save(fmt::format(R"({{"id":3,"article_type":1,"thumbnail_source":{},)"
                                           R"("no_thumbnail":{}}})",
                                           json_text(c.source), c.no_thumbnail));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(article_column(3, "thumbnail_source"), c.stored) << c.source;
    EXPECT_EQ(linked_hashes(3).size(), c.linked ? 1u : 0u) << c.source;
    // The log line has to follow the link and not the stored value: in the third case the hash is
    // stored, yet no line is expected.
    const bool logged = std::ranges::any_of(lines(answer), [](const std::string& line) {
      return line.starts_with(tag + "Resolved thumbnail filename");
    });
    EXPECT_EQ(logged, c.linked) << c.source;
  }
}

TEST_F(ArticleSaveTest, TermLinksAreReplacedForPostsAndTemplatesOnly) {
  // The names are trimmed, empty ones dropped and repeats merged, so " a ", "", "b" and "a" leave
  // just a and b.
  ASSERT_TRUE(save(R"({"id":4,"article_type":1,"taxonomies":{"tag":[" a ","","b","a"],)"
                   R"("series":[]}})")
                  .ok);
  const std::string links_sql =
      "SELECT tx.key, t.name FROM article_terms at JOIN terms t ON at.term_id = t.id JOIN "
      "taxonomies tx ON at.taxonomy_id = tx.id WHERE at.article_id = 4 ORDER BY t.name";
  EXPECT_THAT(rows(links_sql),
              ElementsAre(R"({"key":"tag","name":"a"})", R"({"key":"tag","name":"b"})"));
  // An empty list links nothing but still creates its taxonomy, with the key serving as the label.
  EXPECT_EQ(text(db, "SELECT label FROM taxonomies WHERE key = 'series'"), "series");

  // A fixed page or the home page leaves the links alone; a template replaces them.
  for (int type : {0, 2}) {
    // The term z must neither replace the links nor be created; the count of terms at the end
    // relies on that.
    ASSERT_TRUE(
        save(fmt::format(R"({{"id":4,"article_type":{},"taxonomies":{{"tag":["z"]}}}})", type)).ok);
    EXPECT_EQ(rows(links_sql).size(), 2u) << type;
  }
  ASSERT_TRUE(save(R"({"id":4,"article_type":3,"taxonomies":{"category":["news"]}})").ok);
  EXPECT_THAT(rows(links_sql), ElementsAre(R"({"key":"category","name":"news"})"));
  // A post sent without any taxonomies loses its links: absent means none here, not unchanged.
  ASSERT_TRUE(save(R"({"id":4,"article_type":1})").ok);
  EXPECT_TRUE(rows(links_sql).empty());
  // Terms themselves are never deleted by a save.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM terms"), 3);
}

TEST_F(ArticleSaveTest, TheLayoutRowAndTheBlockInstancesOfItsBlocks) {
  // Block types live in the global database and not in the project's, so their numbers are read
  // from there to compare with block_id below.
  make_block_types({"toc", "content-block", "custom-html"});
  auto global = open(home.roaming() / "global_assets.db");
  const auto toc = block_number(global, "toc");
  const auto content_block = block_number(global, "content-block");
  const auto custom_html = block_number(global, "custom-html");
  // A block id is a type name, a hyphen and an instance number, and the type name may hold hyphens
  // itself: content-block-3 is instance 3 of content-block. A suffix that is no number gives
  // instance 1, "+7" is read as 7, and a block of an unknown type gets no row.
  const Answer answer =
      save(R"({"id":6,"article_type":2,"bg_image":"x.png","layout":{"columns":[],"blocks":[)"
           R"({"id":"toc","visible":true,"metadata":{"a":"0"}},)"
           R"({"id":"toc-x","visible":true,"metadata":{"a":"1"}},)"
           R"({"id":"content-block-3","visible":true,"metadata":{"b":"2"}},)"
           R"({"id":"custom-html-+7","visible":true},)"
           R"({"id":"nosuchtype-1","visible":true}]}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Of toc and toc-x a single row is left, instance 1 with the settings of toc-x. A block without
  // metadata gets an empty object. The expected order relies on the types having been numbered in
  // the order they were passed to make_block_types.
  EXPECT_THAT(rows("SELECT block_id, instance_number, settings_json FROM block_instances ORDER "
                   "BY block_id"),
              ElementsAre(fmt::format(R"({{"block_id":{},"instance_number":1,"settings_json":)"
                                      R"("{{\"a\":\"1\"}}"}})",
                                      toc),
                          fmt::format(R"({{"block_id":{},"instance_number":3,"settings_json":)"
                                      R"("{{\"b\":\"2\"}}"}})",
                                      content_block),
                          fmt::format(R"({{"block_id":{},"instance_number":7,"settings_json":)"
                                      R"("{{}}"}})",
                                      custom_html)));
  // The background object is put together from the article's own bg_ fields, and those not sent
  // are written as null, not left out.
  EXPECT_EQ(text(db, "SELECT background_json FROM article_layouts WHERE article_id = 6"),
            R"({"bg_attachment":null,"bg_image":"x.png","bg_repeat":null,"bg_size":null})");
  EXPECT_EQ(text(db, "SELECT custom_theme FROM article_layouts WHERE article_id = 6"), "<null>");
  // The layout text keeps the record's own member order.
  EXPECT_THAT(text(db, "SELECT layouts_json FROM article_layouts WHERE article_id = 6"),
              StartsWith(R"({"id":"default","name":"Default","site_max_width":1200,)"));
}

TEST_F(ArticleSaveTest, TheSiteWideIdWritesNoArticleRow) {
  const std::string hash = add_image("photo.png", media::target_format::png);
  // The article carries everything a post can have, to show which parts the id -1 keeps: the
  // layout, the theme and the image links are written, while the article row and the term links
  // are not.
  ASSERT_TRUE(save(fmt::format(R"({{"id":-1,"article_type":1,"taxonomies":{{"tag":["a"]}},)"
                               R"("content":"<img data-hash='{}'>","custom_theme":"dark",)"
                               R"("layout":{{"columns":[],"blocks":[]}}}})",
                               hash))
                  .ok);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM articles"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM article_terms"), 0);
  EXPECT_EQ(text(db, "SELECT custom_theme FROM article_layouts WHERE article_id = -1"), "dark");
  EXPECT_THAT(linked_hashes(-1), ElementsAre(hash));
  // The home page's id is an id like any other.
  ASSERT_TRUE(save(R"({"id":0,"article_type":0,"slug":"home"})").ok);
  EXPECT_EQ(article_column(0, "slug"), "home");
}

TEST_F(ArticleSaveTest, LinksOfImagesNoLongerUsedGoAndUnknownHashesAreLogged) {
  const std::string photo = add_image("photo.png", media::target_format::png);
  const std::string rgba = add_image("rgba.png", media::target_format::png);
  const std::string both = fmt::format(R"(<img data-hash="{}"><img data-hash="{}">)", photo, rgba);
  ASSERT_TRUE(save(fmt::format(R"({{"id":8,"content":{}}})", json_text(both))).ok);
  EXPECT_EQ(linked_hashes(8).size(), 2u);

  // Well formed, but never recorded in the assets dictionary. Such a hash costs only a log line,
  // and the save goes on.
  const std::string unknown = "fedcba9876543210";
  const std::string one =
      fmt::format(R"(<img data-hash="{}"><img data-hash="{}">)", photo, unknown);
  const Answer answer = save(fmt::format(R"({{"id":8,"content":{}}})", json_text(one)));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_THAT(lines(answer),
              ::testing::Contains(fmt::format(
                  "{}Failed to resolve filename for hash '{}' in database.", tag, unknown)));
  // The link to the second image is gone because the new content no longer shows it, and the
  // unknown hash has added none.
  EXPECT_THAT(linked_hashes(8), ElementsAre(photo));

  // Content without any image must clear the links too; the cleanup may not be skipped because the
  // list of hashes is empty.
  ASSERT_TRUE(save(R"({"id":8,"content":"no images"})").ok);
  EXPECT_TRUE(linked_hashes(8).empty());
}

// Each article links the images it shows; the variant files are the image's
// own, so the site lists each file once, whichever articles show it.
TEST_F(ArticleSaveTest, TwoPostsShowingOneImageGiveTheSiteEachVariantOnce) {
  // The limits fall from large to small, so that photo.png gets four variants of different widths,
  // as the last check requires.
  ASSERT_TRUE(db.execute(
      "INSERT INTO projects (name, site_title, project_id, image_optimization_json) VALUES "
      "('site', 'Site', 1, '{\"LIMIT_AREA_LARGE\":10000,\"LIMIT_AREA_MEDIUM\":5000,"
      "\"LIMIT_AREA_SMALL\":2000}')"));
  const std::string photo = add_image("photo.png", media::target_format::png);
  const std::string body = json_text(fmt::format(R"(<img data-hash="{}">)", photo));
  for (int id : {5, 6}) {
    const Answer saved =
        save(fmt::format(R"({{"id":{},"content":{},"article_type":1}})", id, body));
    ASSERT_TRUE(saved.ok) << saved.json;
  }
  // Both posts must link the image, or the build data below would have no duplicates to merge.
  ASSERT_EQ(linked_hashes(5), linked_hashes(6));

  const Answer answer = call("get_project_build_data_api", R"({"projectName":"site"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  std::vector<std::string> sizes;
  std::set<std::string> widths;
  // Two posts with four sizes each would give eight entries if the list were made per article;
  // four are expected, each with the same hash.
  for (const json::Value& row : answer.value().find("project_assets")->as_array()) {
    EXPECT_EQ(row.find("asset_hash")->as_string(), photo);
    sizes.push_back(json::write(*row.find("size")));
    widths.insert(json::write(*row.find("target_width")));
  }
  // The order of the entries is not part of what is tested, so the sizes are sorted before they
  // are compared.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_THAT(sizes, ElementsAre("1", "2", "3", "4"));
  EXPECT_EQ(widths.size(), 4u) << "one entry per width";
}

// An original whose stored name says nothing of its format is measured by
// its content: its variants are made once, not again on every save.
TEST_F(ArticleSaveTest, AnOriginalStoredAsBinIsNotEncodedAgainOnTheNextSave) {
  const std::string hash = add_image("rgb.png", 0);  // no known code: stored as ".bin"
  const std::string body = json_text(fmt::format(R"(<img data-hash="{}">)", hash));
  const std::string article = fmt::format(R"({{"id":4,"content":{}}})", body);
  ASSERT_TRUE(save(article).ok);
  const fs::path original = variant_folder() / media::variant_asset_file_name(hash, 4);
  ASSERT_TRUE(fs::exists(original));
  // Kept to compare after the second save: encoding the image again would rewrite the file and
  // change its time.
  const auto written = fs::last_write_time(original);

  const Answer again = save(article);
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_THAT(lines(again),
              ::testing::Contains("[asset_analyzer] No missing optimized assets detected. All "
                                  "cached."));
  EXPECT_EQ(fs::last_write_time(original), written);
}

TEST_F(ArticleSaveTest, AThousandImagesKeepTheirLinksInOneStatement) {
  // More hashes than a statement of numbered placeholders could hold on many
  // builds; GIF originals get no variants, so the analysis stays quick.
  std::string content;
  // A single transaction around all the inserts spares a commit for each of them.
  ASSERT_TRUE(db.execute("BEGIN"));
  for (int i = 0; i < 1200; ++i) {
    // The counter is added to a fixed start, so every hash is different and has the full 16
    // digits, such as a000000000000001 for the second image.
    const std::string hash = fmt::format("{:016x}", 0xa000000000000000ull + i);
    record_hash(hash, media::target_format::gif);
    // Links the image to article 2 by hand, as if an earlier save had shown it, so that the save
    // below has links both to keep and to remove.
    ASSERT_TRUE(db.execute(fmt::format(
        "INSERT INTO project_assets (article_id, asset_id, size, target_width, target_format, "
        "file_size) SELECT 2, id, 4, 1, 4, 1 FROM assets_dictionary WHERE asset_hash = '{}'",
        hash)));
    // Only every second image appears in the content. The save therefore has to keep 600 of the
    // 1200 links and drop the others.
    if (i % 2 == 0) content += fmt::format(R"(<img data-hash="{}">)", hash);
  }
  ASSERT_TRUE(db.execute("COMMIT"));
  const Answer answer = save(fmt::format(R"({{"id":2,"content":{}}})", json_text(content)));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT asset_id) FROM project_assets WHERE article_id = 2"),
            600);
}

TEST_F(ArticleSaveTest, AFailingAnalysisLeavesTheDatabaseExactlyAsBefore) {
  make_block_types({"toc"});
  // Gives the article a first state, so that the rollback has an existing row and existing links
  // to restore and not just an empty database.
  ASSERT_TRUE(
      save(R"({"id":1,"title":"before","article_type":1,"taxonomies":{"tag":["old"]}})").ok);
  const std::string photo = add_image("photo.png", media::target_format::png);
  // The variant folder cannot be made: a file stands where it belongs.
  fs::remove_all(variant_folder().parent_path());
  // The directory has to be removed first, as a file cannot be created under its name. Once the
  // file is there, no folder can be made at that path.
  std::ofstream(variant_folder().parent_path()) << "in the way";
  ASSERT_TRUE(fs::is_regular_file(variant_folder().parent_path()));
  // Taken after add_image, which writes to the dictionary itself; an earlier dump would differ
  // even after a complete rollback.
  const std::string before = dump();
  // A new application starts with no events, so those counted below come from the failing save
  // alone.
  application = std::make_shared<HeadlessApplication>();

  // Changes the title, replaces a term, adds a taxonomy and brings a layout with a block, so a
  // step that escaped the rollback would show as a difference in the dump.
  const Answer answer =
      save(fmt::format(R"({{"id":1,"title":"after","article_type":1,)"
                       R"("taxonomies":{{"tag":["new"],"fresh":["x"]}},)"
                       R"("content":"<img data-hash='{}'>",)"
                       R"("layout":{{"columns":[],"blocks":[{{"id":"toc-2","visible":true}}]}}}})",
                       photo));
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(dump(), before);
  // The lines logged before the failure were emitted in order; none after.
  const auto events = log_events();
  // Events go out while the save is running, so the rollback does not take them back.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_THAT(events[0], HasSubstr("Initiating SQLite transaction batch for article ID: 1"));
  EXPECT_THAT(events[1], HasSubstr("DB Write debug"));
  EXPECT_THAT(events[2], HasSubstr("Extracted 1 image hashes"));
  EXPECT_THAT(events[3], HasSubstr("Resolved filename"));
}

// A damaged original costs the post none of its text: everything else is
// stored, the good image gets its variants, and the answer names the damaged
// one by the name it was imported under.
TEST_F(ArticleSaveTest, ADamagedImageIsNamedAndTheRestOfThePostIsStored) {
  make_block_types({"toc"});
  const std::string good = add_image("photo.png", media::target_format::png);
  const std::string broken = add_image("truncated.png", media::target_format::png);
  // Gives the image an imported name that differs from its fixture file, so the error can only
  // match if it uses the name in the dictionary.
  ASSERT_TRUE(
      db.execute("UPDATE assets_dictionary SET original_filename = 'harbour.png' WHERE "
                 "asset_hash = '" +
                 broken + "'"));

  // The good hash is the thumbnail and the second image, and the broken one comes first in the
  // content, so the good image has to get its variants although a damaged one stands before it.
  const Answer answer =
      save(fmt::format(R"({{"id":1,"title":"after","slug":"harbour","article_type":1,)"
                       R"("taxonomies":{{"tag":["new"],"category":["walks"]}},)"
                       R"("thumbnail_source":"assets/media/{}.png",)"
                       R"("content":"<img data-hash='{}'><img data-hash='{}'>",)"
                       R"("layout":{{"columns":[],"blocks":[{{"id":"toc-2","visible":true}}]}}}})",
                       good, broken, good));
  // Here a failed answer does not mean a rollback: the error reports the image, while the checks
  // below find the post stored.
  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.error(), StartsWith("ERR_IMAGE_NOT_PREPARED:\nharbour.png: "));
  EXPECT_THAT(answer.error(), HasSubstr("truncated"));
  EXPECT_EQ(article_column(1, "title"), "after");
  EXPECT_EQ(article_column(1, "slug"), "harbour");
  EXPECT_EQ(article_column(1, "thumbnail_source"), good);
  EXPECT_EQ(values("SELECT t.name FROM article_terms a JOIN terms t ON t.id = a.term_id "
                   "ORDER BY t.name"),
            (std::vector<std::string>{"new", "walks"}));
  // The damaged image gets no link, as it has no variants to list.
  EXPECT_EQ(linked_hashes(1), std::vector<std::string>{good});
  EXPECT_TRUE(fs::exists(variant_folder() /
                         media::variant_asset_file_name(good, media::asset_size::original)));
  EXPECT_EQ(values("SELECT COUNT(*) FROM article_layouts WHERE article_id = 1").at(0), "1");
}

TEST_F(ArticleSaveTest, AMissingDatabaseIsAConnectionErrorAndCreatesNothing) {
  const Answer answer =
      call("save_article_and_assets_api", R"({"projectName":"absent","article":{"id":1}})");
  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.error(),
              StartsWith("Database connection error: Database file not found at: "));
  // Opening the project must not create its folder as a side effect, or a mistyped name would
  // leave an empty project behind.
  EXPECT_FALSE(fs::exists(project_folder("absent")));
}

namespace images_made {

// The "image-variants-progress" events of the calls so far, in the order sent.
std::vector<records::WorkProgress> events_of(const HeadlessApplication& application) {
  std::vector<records::WorkProgress> sent;
  for (const auto& event : application.events()) {
    if (event.event != "image-variants-progress") continue;
    auto progress = records::from_text<records::WorkProgress>(event.payload_json);
    // An unreadable payload fails the test but is then skipped, so the empty result is not
    // dereferenced.
    EXPECT_TRUE(progress) << event.payload_json;
    if (progress) sent.push_back(*progress);
  }
  return sent;
}

// Includes both ends, so the list has one entry more than there are images: for 4 it runs 0, 1, 2,
// 3, 4 of 4.
std::vector<records::WorkProgress> counted_to(std::uint64_t total) {
  std::vector<records::WorkProgress> counts;
  for (std::uint64_t made = 0; made <= total; ++made) counts.push_back({made, total});
  return counts;
}

}  // namespace images_made

// The interface shows how many of a post's images are made while the save
// makes their variants: 0 of them first, then one more per image, whichever
// image the encoders finish first; a damaged image counts as finished, the
// ones stopped behind it once their variants are made after all; a save that
// makes nothing says nothing.
TEST_F(ArticleSaveTest, TheSaveCountsTheImagesWhoseVariantsAreMade) {
  struct Case {
    std::string name;
    std::vector<std::string> fixtures;
    bool saved;
  };
  // No fixture is used twice, because an image whose variants were already made in the first case
  // would not be counted in the second.
  const Case cases[] = {
      {"four images", {"photo.png", "rgb.png", "grey.png", "baseline.jpg"}, true},
      {"a damaged one second",
       {"rgba.png", "truncated.png", "rgb16.png", "progressive.jpg"},
       false},
  };
  std::int64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (const auto& fixture : c.fixtures) {
      const bool jpeg = fixture.ends_with(".jpg");
      const std::string hash =
          add_image(fixture, jpeg ? media::target_format::jpeg : media::target_format::png);
      body += fmt::format(R"(<img data-hash="{}">)", hash);
    }
    const std::string article =
        fmt::format(R"({{"id":{},"content":{},"article_type":1}})", ++id, json_text(body));
    // Both cases share one application, so the number of earlier events is noted here and that
    // many are cut from the front after the save.
    const std::size_t before = images_made::events_of(*application).size();
    EXPECT_EQ(save(article).ok, c.saved);
    auto sent = images_made::events_of(*application);
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    // Compares the whole sequence, so a skipped, repeated or swapped count fails, as does a total
    // that leaves out the damaged image.
    EXPECT_EQ(sent, images_made::counted_to(c.fixtures.size()));

    // Everything is made now: the next save of the same post has nothing to count.
    if (!c.saved) continue;
    const std::size_t made = images_made::events_of(*application).size();
    ASSERT_TRUE(save(article).ok);
    // Not even a "0 of 0" may be sent when every variant exists, so the number of events has to
    // stay the same.
    EXPECT_EQ(images_made::events_of(*application).size(), made);
  }
}

}  // namespace
}  // namespace quorvane::testing
