/*
 * Runs the analysis of an article's images on a real project database and real files in a
 * temporary folder, and checks log lines, project_assets rows and variant files against each
 * other. A typical test stores fixture images with add_original, calls analyze, which wraps
 * analyze_assets_for_sync in a transaction, and then reads logs_, rows() and variants_. It goes on
 * to change the settings, a row or a file and calls again, to see what is kept, removed or made
 * anew. The publish tests call remake_missing_variants on the same state.
 */
#include "media/asset_analyzer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "media/asset_names.hpp"
#include "media/variant_creator.hpp"
#include "media_fixtures.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/project_schema.hpp"
#include "support/file_io.hpp"

namespace quorvane::media {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TemporaryFolder;

// The SQL in SetUp and set_settings spells this name out as 'site', so they must change together.
constexpr const char* project = "site";
// rows() reads this article alone, and the publish tests insert their articles row with the id
// written out as 7.
constexpr std::int64_t article = 7;
const std::string prefix = "[asset_analyzer] ";

// photo.png is 128 × 96 (area 12288): with these limits every size is needed.
constexpr const char* small_limits =
    "{\"LIMIT_AREA_LARGE\":10000,\"LIMIT_AREA_MEDIUM\":5000,\"LIMIT_AREA_SMALL\":2000}";

// One project_assets row with the hash of its image. In size, 1 is Large, 2 Medium, 3 Small and 4
// Original; in format, the tests meet 1 for webp and 3 for jpg.
struct Row {
  std::string hash;
  std::int64_t size;
  std::int64_t width;
  std::int64_t format;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Row. Failed comparisons then show the fields instead of raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.hash << "/" << row.size << "/" << row.width << "/" << row.format;
}

// GoogleTest builds a new fixture for each test, so no test sees the rows, files or settings of
// another.
class AssetAnalyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three variables are set before a folder is looked up or the database opened, so that
    // paths derived from them stay out of the user's own data.
    setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder_.path() / "state").c_str(), 1);
    setenv("HOME", folder_.path().c_str(), 1);
    media_ = folders::project_dir(project).value() / "assets" / "media";
    variants_ = folders::build_dir(project).value() / "assets" / "media";
    // Only the originals' folder is made here. The variants' folder is left to the analysis, and
    // the empty-list test checks that it appears.
    fs::create_directories(media_);
    db_.emplace(storage::open_project_db(project, storage::IfMissing::create).value());
    // The order matters: the schema has to exist before the projects row goes in, and the row
    // before set_settings, whose UPDATE would otherwise match nothing.
    ASSERT_TRUE(storage::create_project_schema(*db_));
    ASSERT_TRUE(db_->execute("INSERT INTO projects (name, site_title) VALUES ('site', '')"));
    set_settings(small_limits);
  }

  // Replaces the whole settings text, so a key left out falls back to its default. small_limits
  // names no format, for example, and the variants come out as webp.
  void set_settings(const std::string& json) {
    auto statement =
        db_->prepare("UPDATE projects SET image_optimization_json = ?1 WHERE name = 'site'")
            .value();
    ASSERT_TRUE(statement.bind(1, json));
    ASSERT_TRUE(statement.run());
  }

  // Copies a fixture into the project media folder under its stored name and
  // records its hash in the dictionary; answers the stored name.
  std::string add_original(const std::string& fixture, std::int32_t format_code) {
    // The stored name is derived from the content, so adding the same fixture with the same code
    // twice in one test would make copy_file throw, as the target exists.
    const std::string hash = compute_file_asset_hash(testing::fixture_path(fixture)).value();
    const std::string name = original_asset_file_name(hash, format_code);
    fs::copy_file(testing::fixture_path(fixture), media_ / name);
    auto statement = db_->prepare(
                            "INSERT INTO assets_dictionary (asset_hash, target_format) VALUES "
                            "(?1, ?2)")
                         .value();
    EXPECT_TRUE(statement.bind_all(hash, format_code));
    EXPECT_TRUE(statement.run());
    return name;
  }

  // One call in its own transaction, committed on success and rolled back on
  // failure, as the article save does.
  Status analyze(std::vector<std::string> names, std::vector<std::string> body = {},
                 std::int64_t article_id = article) {
    // The log is emptied first, so logs_ holds the lines of the latest call only.
    logs_.clear();
    auto transaction = storage::Transaction::begin(*db_).value();
    const Status status = analyze_assets_for_sync(*db_, project, article_id, names, body, logs_);
    if (status) return transaction.commit();
    // This undoes rows, not files: variants written before the failure stay on disk, which the
    // damaged-original test relies on.
    transaction.rollback();
    return status;
  }

  std::vector<Row> rows() {
    // Ordered by size so that tests can compare with ElementsAre in the fixed order Large, Medium,
    // Small, Original.
    auto statement = db_->prepare(
                            "SELECT d.asset_hash, p.size, p.target_width, p.target_format FROM "
                            "project_assets p JOIN assets_dictionary d ON p.asset_id = d.id "
                            "WHERE p.article_id = ?1 ORDER BY p.size")
                         .value();
    EXPECT_TRUE(statement.bind(1, article));
    std::vector<Row> found;
    // A failed step ends the loop just as the last row does, so an SQL error would show up as
    // missing rows.
    while (statement.step().value_or(false))
      found.push_back({statement.read_text(0).value(), statement.read_int64(1).value(),
                       statement.read_int64(2).value(), statement.read_int64(3).value()});
    return found;
  }

  // The lines of one kind, without the tag.
  std::vector<std::string> lines_with(const std::string& start) const {
    std::vector<std::string> found;
    for (const auto& line : logs_)
      if (line.starts_with(prefix + start)) found.push_back(line.substr(prefix.size()));
    return found;
  }

  // Members are destroyed in reverse order, so the connection in db_ goes before the folder that
  // holds its database.
  TemporaryFolder folder_;
  fs::path media_;
  fs::path variants_;
  std::optional<storage::Connection> db_;
  std::vector<std::string> logs_;
};

// A stored name is 16 characters of hash followed by the extension, as in 0000000000000000.png.
std::string hash_of(const std::string& name) {
  return name.substr(0, 16);
}

TEST_F(AssetAnalyzer, EmptyListOnlyReportsTheConfiguration) {
  // Only the format is set, so the limits in the expected log line are the defaults.
  set_settings("{\"IMAGE_OPTIMIZATION_FORMAT\":\"webp\"}");
  ASSERT_TRUE(analyze({}));
  EXPECT_THAT(
      logs_, ElementsAre(prefix + "Initiating optimized assets detection & synchronization.",
                         prefix + "Received assets for sync: unique_assets_list=[], body_images=[]",
                         prefix + "Configuration - Format: webp, Limits: Large=960000, "
                                  "Medium=393216, Small=86400",
                         prefix + "No missing optimized assets detected. All cached."));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(fs::is_directory(variants_));  // made ready for later variants
}

TEST_F(AssetAnalyzer, FreshImageGetsEveryVariantAndASecondRunSkipsThem) {
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  // The body image name holds quotes and a backslash to show that the log line escapes them as
  // JSON does.
  ASSERT_TRUE(analyze({name}, {"a \"b\"\\c"}));
  // A width is the square root of limit times aspect ratio, rounded down. For Large that is 10000
  // × 128 / 96 = 13333.3, whose root is 115.5, giving 115; 5000 gives 81 and 2000 gives 51.
  // Original keeps the full 128.
  const std::string widths[] = {"115", "81", "51", "128"};
  const std::string sizes[] = {"Large", "Medium", "Small", "Original"};
  std::vector<std::string> expected{
      "Initiating optimized assets detection & synchronization.",
      "Received assets for sync: unique_assets_list=[\"" + name +
          "\"], body_images=[\"a \\\"b\\\"\\\\c\"]",
      "Configuration - Format: webp, Limits: Large=10000, Medium=5000, Small=2000",
      "Analyzing Image: " + name + ", Hash=" + hash +
          ", Original Dimensions=128x96 (Area=12288), OnlySmall=false"};
  // All sizes are evaluated before anything is created, so the four pairs of evaluation and
  // decision come first and the creation lines follow in a block of their own.
  for (int i = 0; i < 4; ++i) {
    expected.push_back("Evaluation - Image=" + name + ", Size=" + sizes[i] +
                       ", Required=True, DB_Exists=false, Disk_Exists=false, ExpectedWidth=" +
                       widths[i] + "px, ActualWidth=0px, FormatMatch=false");
    expected.push_back("Decision -> Image=" + name + ", Size=" + sizes[i] + " WILL BE CREATED");
  }
  expected.push_back("Detected 4 missing optimized assets. Starting batch resizing.");
  for (int i = 0; i < 4; ++i) {
    // The byte count depends on the encoder, so it is taken from the file written. Size codes
    // start at 1, hence i + 1.
    const auto file_size = fs::file_size(variants_ / variant_asset_file_name(hash, i + 1));
    expected.push_back("Created optimized asset: Filename=" + variant_asset_file_name(hash, i + 1) +
                       ", Size=" + sizes[i] + ", Width=" + widths[i] +
                       "px, FileSize=" + std::to_string(file_size) + " bytes");
  }
  expected.push_back("Batch resizing and metadata DB registration completed successfully.");
  for (auto& line : expected) line = prefix + line;
  EXPECT_THAT(logs_, ElementsAreArray(expected));
  EXPECT_THAT(rows(), ElementsAre(Row{hash, 1, 115, 1}, Row{hash, 2, 81, 1}, Row{hash, 3, 51, 1},
                                  Row{hash, 4, 128, 1}));

  // Rows and files from the first run now match in width and format, so each size is evaluated
  // again but no job is left.
  ASSERT_TRUE(analyze({name}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_THAT(logs_,
                Contains(prefix + "Evaluation - Image=" + name + ", Size=" + sizes[i] +
                         ", Required=True, DB_Exists=true, Disk_Exists=true, "
                         "ExpectedWidth=" +
                         widths[i] + "px, ActualWidth=" + widths[i] + "px, FormatMatch=true"));
  }
  EXPECT_EQ(lines_with("Decision -> ").size(), 4u);
  EXPECT_THAT(lines_with("Decision -> "), Contains(HasSubstr("SKIPPED (Reason: matches all")));
  EXPECT_EQ(logs_.back(), prefix + "No missing optimized assets detected. All cached.");
  EXPECT_EQ(rows().size(), 4u);
}

// Pages reserve an image's box from its recorded width and height, so the
// height must be that of the pixels each file holds.
TEST_F(AssetAnalyzer, EachVariantRecordsTheHeightOfItsFile) {
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  ASSERT_TRUE(analyze({name}));
  auto statement = db_->prepare(
                          "SELECT p.size, p.target_height FROM project_assets p WHERE "
                          "p.article_id = ?1 ORDER BY p.size")
                       .value();
  ASSERT_TRUE(statement.bind(1, article));
  std::vector<std::pair<std::int64_t, std::int64_t>> heights;
  // A height that cannot be read becomes -1, which no file can have, so the comparison below fails
  // with the size named.
  while (statement.step().value_or(false))
    heights.emplace_back(statement.read_int64(0).value(), statement.read_int64(1).value_or(-1));
  ASSERT_EQ(heights.size(), 4u);
  for (const auto& [size, height] : heights) {
    const auto file = variants_ / variant_asset_file_name(hash, static_cast<std::int32_t>(size));
    // The height is read from the variant file itself, so the row is checked against actual pixels
    // and not against a repeated calculation.
    const auto dimensions = imaging::read_dimensions(file);
    ASSERT_TRUE(dimensions) << file;
    EXPECT_EQ(height, static_cast<std::int64_t>(dimensions->height)) << "size " << size;
  }
  // The original's own size keeps its proportions: 128 x 96.
  EXPECT_EQ(heights.back(), std::make_pair(std::int64_t{4}, std::int64_t{96}));
}

TEST_F(AssetAnalyzer, ChangedSettingsReplaceOrRemoveVariants) {
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  ASSERT_TRUE(analyze({name}));

  // Another format: every record fails to match, its file is removed and made anew.
  set_settings(std::string(small_limits).insert(1, "\"IMAGE_OPTIMIZATION_FORMAT\":\"jpg\","));
  ASSERT_TRUE(analyze({name}));
  EXPECT_EQ(lines_with("Cleansing non-matching DB record").size(), 4u);
  // The widths agree, 115 against 115, so the changed format alone is enough to discard a record.
  EXPECT_THAT(lines_with("Cleansing non-matching DB record"),
              Contains("Cleansing non-matching DB record for Image=" + name +
                       ", Size=Large (CurrentWidth=115px vs ExpectedWidth=115px, "
                       "FormatMatch=false)"));
  EXPECT_THAT(lines_with("Cleansing non-matching physical file"),
              Contains("Cleansing non-matching physical file on disk: " + hash + "_small.webp"));
  EXPECT_EQ(lines_with("Detected 4 missing").size(), 1u);
  EXPECT_THAT(rows(), ElementsAre(Row{hash, 1, 115, 3}, Row{hash, 2, 81, 3}, Row{hash, 3, 51, 3},
                                  Row{hash, 4, 128, 3}));
  // A variant keeps its .webp name whatever its format, so the format has to be told from the
  // content.
  const auto bytes = testing::read_bytes(variants_ / (hash + "_large.webp"));
  EXPECT_EQ(imaging::detect_format(bytes), imaging::ImageFormat::jpeg);

  // A large limit above the area: Large is no longer needed.
  set_settings(
      "{\"IMAGE_OPTIMIZATION_FORMAT\":\"jpg\",\"LIMIT_AREA_LARGE\":\"20000\","
      "\"LIMIT_AREA_MEDIUM\":5000,\"LIMIT_AREA_SMALL\":2000}");
  // The limit given as a string is read as a number. The area 12288 lies below 20000, so Large is
  // dropped, while Medium, Small and Original are still needed.
  ASSERT_TRUE(analyze({name}));
  EXPECT_THAT(logs_, Contains(prefix + "Cleansing obsolete asset for Image=" + name +
                              ", Size=Large (No longer required)"));
  EXPECT_FALSE(fs::exists(variants_ / (hash + "_large.webp")));
  EXPECT_THAT(rows(), ElementsAre(Row{hash, 2, 81, 3}, Row{hash, 3, 51, 3}, Row{hash, 4, 128, 3}));
  // Removing an unneeded variant does not count as a missing one, so the run still ends without
  // creating anything.
  EXPECT_EQ(logs_.back(), prefix + "No missing optimized assets detected. All cached.");

  // Nothing left of Large: the next run finds it clean.
  ASSERT_TRUE(analyze({name}));
  EXPECT_THAT(logs_, Contains(prefix + "Evaluation - Image=" + name +
                              ", Size=Large, Required=False (Not needed and already clean)"));
}

TEST_F(AssetAnalyzer, MissingFilesAndUnreadableRowsAreRecreated) {
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  ASSERT_TRUE(analyze({name}));

  // A variant file deleted by hand: its row matches, so only a job is added.
  fs::remove(variants_ / (hash + "_small.webp"));
  // A row whose width is NULL counts as absent: its file is removed and made anew.
  ASSERT_TRUE(db_->execute("UPDATE project_assets SET target_width = NULL WHERE size = 2"));
  ASSERT_TRUE(analyze({name}));
  EXPECT_THAT(logs_, Contains(prefix + "Evaluation - Image=" + name +
                              ", Size=Small, Required=True, DB_Exists=true, Disk_Exists=false, "
                              "ExpectedWidth=51px, ActualWidth=51px, FormatMatch=true"));
  EXPECT_THAT(logs_, Contains(prefix + "Evaluation - Image=" + name +
                              ", Size=Medium, Required=True, DB_Exists=false, Disk_Exists=true, "
                              "ExpectedWidth=81px, ActualWidth=0px, FormatMatch=false"));
  // The row without a width is treated as absent and not as a mismatch, so only its file is
  // reported as cleansed.
  EXPECT_THAT(lines_with("Cleansing non-matching DB record"), ::testing::IsEmpty());
  EXPECT_THAT(
      lines_with("Cleansing non-matching physical file"),
      ElementsAre("Cleansing non-matching physical file on disk: " + hash + "_medium.webp"));
  // One job is for Small, whose file is gone, and one for Medium, whose row could not be used.
  EXPECT_THAT(lines_with("Detected"), ElementsAre(HasSubstr("Detected 2 missing")));
  EXPECT_TRUE(fs::exists(variants_ / (hash + "_small.webp")));
  EXPECT_THAT(rows(), ElementsAre(Row{hash, 1, 115, 1}, Row{hash, 2, 81, 1}, Row{hash, 3, 51, 1},
                                  Row{hash, 4, 128, 1}));
}

// The names removed from `folder`, renamed away or written in place while
// `work` runs, as the kernel reports them: a file replaced whole by a rename is
// never among them, so a reader never finds it missing or half-written.
template <class Work>
std::vector<std::string> names_gone_or_rewritten_during(const fs::path& folder, Work work) {
  // Non-blocking, so that the read below returns an error once the queued events are used up and
  // the loop ends instead of waiting.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  // The watch is in place before the work starts, or early changes would be missed. Names moved
  // into the folder are not asked for, so a rename over an existing file adds nothing under that
  // file's name.
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_MODIFY), 0);
  work();
  std::vector<std::string> gone;
  // The bytes are read as inotify_event records below, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[65536];
  for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The name is empty for events that concern the folder itself.
      if (event->len > 0) gone.emplace_back(event->name);
      // Records vary in length: len bytes of name follow the fixed part, and the next record
      // starts right after them.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return gone;
}

TEST_F(AssetAnalyzer, AVariantAnotherArticleUsesIsNeverMissing) {
  constexpr std::int64_t other_article = 8;
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  ASSERT_TRUE(analyze({name}));
  // Kept to show later that what the second article does leaves the first article's rows as they
  // were.
  const auto variants_of_first = rows();
  ASSERT_EQ(variants_of_first.size(), 4u);
  const auto is_temporary = [](const std::string& file) {
    return fs::path(file).filename().string().starts_with(temporary_name_marker);
  };

  // A second article with the same image: the files are made again for it,
  // but at no moment is one of them absent, so a kill during that save cannot
  // take the first article's image away.
  auto gone = names_gone_or_rewritten_during(
      variants_, [&] { ASSERT_TRUE(analyze({name}, {}, other_article)); });
  // Files under temporary names may well be written and renamed away; the promise concerns the
  // final names only.
  std::erase_if(gone, is_temporary);
  EXPECT_THAT(gone, ::testing::IsEmpty());
  // Rows belong to an article, so all four sizes count as missing for the second one although
  // their files exist.
  EXPECT_THAT(lines_with("Detected"), ElementsAre(HasSubstr("Detected 4 missing")));

  // The settings now want no Large variant: the second article drops its row,
  // but the file stays while the first article's row still names it.
  set_settings(
      "{\"LIMIT_AREA_LARGE\":\"20000\",\"LIMIT_AREA_MEDIUM\":5000,\"LIMIT_AREA_SMALL\":2000}");
  ASSERT_TRUE(analyze({name}, {}, other_article));
  EXPECT_THAT(logs_, Contains(prefix + "Cleansing obsolete asset for Image=" + name +
                              ", Size=Large (No longer required)"));
  EXPECT_TRUE(fs::exists(variants_ / (hash + "_large.webp")));
  EXPECT_EQ(rows(), variants_of_first);
  // Once the last article that names it lets it go, it is removed.
  ASSERT_TRUE(analyze({name}));
  EXPECT_FALSE(fs::exists(variants_ / (hash + "_large.webp")));
  // After all these saves no file with a temporary name may be left behind.
  for (const auto& entry : fs::directory_iterator(variants_))
    EXPECT_FALSE(is_temporary(entry.path().filename().string())) << entry.path();
}

TEST_F(AssetAnalyzer, APublishMakesAMissingVariantAgainOrNamesTheArticle) {
  // The publish error quotes the article's title, so this test needs an articles row. Saves work
  // without one, as the other tests show.
  ASSERT_TRUE(db_->execute("INSERT INTO articles (id, slug, title) VALUES (7, 'pier', 'Pier')"));
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  ASSERT_TRUE(analyze({name}));
  const auto small = variants_ / (hash + "_small.webp");
  const auto made_first = testing::read_bytes(small);

  // Nothing missing: nothing is made.
  std::vector<std::string> logs;
  ASSERT_TRUE(remake_missing_variants(*db_, project, logs));
  EXPECT_THAT(logs, ::testing::IsEmpty());

  fs::remove(small);
  ASSERT_TRUE(remake_missing_variants(*db_, project, logs));
  // The log was empty until now, so the single line shows that only the deleted variant was made
  // and the other three were left alone.
  EXPECT_THAT(logs, ElementsAre(prefix + "Made missing variant again: Filename=" + hash +
                                "_small.webp, Article=7"));
  // Making the variant again from the same original and settings gives the same bytes, so the row
  // still describes the file.
  EXPECT_EQ(testing::read_bytes(small), made_first);
  EXPECT_EQ(rows().size(), 4u);

  // Without its original the publish refuses and says which article lacks what.
  fs::remove(small);
  // With the original gone there is nothing to make the variant from, and the publish has to fail
  // instead of going on without the image.
  fs::remove(media_ / name);
  const Status refused = remake_missing_variants(*db_, project, logs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ERR_VARIANT_MISSING: the image " + hash +
                                 "_small.webp of article 7 (\"Pier\") is missing and its "
                                 "original is gone");
}

// A power cut after a save could leave a variant's name with no bytes, or
// with only some of them, while its row is committed: the next save of the
// image, and the publish, make such a file again as they make a missing one.
TEST_F(AssetAnalyzer, AVariantLeftEmptyOrCutIsMadeAgainByTheNextSaveAndThePublish) {
  ASSERT_TRUE(db_->execute("INSERT INTO articles (id, slug, title) VALUES (7, 'pier', 'Pier')"));
  const std::string name = add_original("photo.png", target_format::png);
  const std::string hash = hash_of(name);
  ASSERT_TRUE(analyze({name}));
  const auto large = variants_ / (hash + "_large.webp");
  const auto small = variants_ / (hash + "_small.webp");
  const auto large_bytes = testing::read_bytes(large);
  const auto small_bytes = testing::read_bytes(small);
  const auto rows_before = rows();

  // Two kinds of damage: Large keeps its name but has no bytes, and Small keeps only the first
  // half of its bytes.
  testing::write_bytes(large, {});
  testing::write_bytes(small, {small_bytes.begin(), small_bytes.begin() + small_bytes.size() / 2});
  ASSERT_TRUE(analyze({name}));
  EXPECT_THAT(lines_with("Detected"), ElementsAre(HasSubstr("Detected 2 missing")));
  // An empty file is reported as not on disk, though its name is there. The row still matches in
  // width and format, so the file is made again and the row stays as it was.
  EXPECT_THAT(logs_, Contains(prefix + "Evaluation - Image=" + name +
                              ", Size=Large, Required=True, DB_Exists=true, Disk_Exists=false, "
                              "ExpectedWidth=115px, ActualWidth=115px, FormatMatch=true"));
  EXPECT_EQ(testing::read_bytes(large), large_bytes);
  EXPECT_EQ(testing::read_bytes(small), small_bytes);
  EXPECT_EQ(rows(), rows_before);

  std::vector<std::string> logs;
  // The same damage is now met by the publish, without a save in between.
  testing::write_bytes(small, {});
  ASSERT_TRUE(remake_missing_variants(*db_, project, logs));
  EXPECT_THAT(logs, ElementsAre(prefix + "Made missing variant again: Filename=" + hash +
                                "_small.webp, Article=7"));
  EXPECT_EQ(testing::read_bytes(small), small_bytes);
}

TEST_F(AssetAnalyzer, NamesThatFindNoOriginalAreSkippedSilently) {
  const std::string name = add_original("photo.png", target_format::png);
  fs::create_directories(media_.parent_path() / "elsewhere");
  // Seen from the media folder, ../elsewhere/x.png leads to a real image. That it is skipped
  // therefore shows that names leading out of the folder are not followed, and not merely that no
  // file was found.
  fs::copy_file(testing::fixture_path("rgb.png"), media_.parent_path() / "elsewhere" / "x.png");
  ASSERT_TRUE(analyze({"0000000000000000.png", "../elsewhere/x.png", "", "."}));
  EXPECT_THAT(lines_with("Analyzing Image"), ::testing::IsEmpty());
  EXPECT_EQ(logs_.back(), prefix + "No missing optimized assets detected. All cached.");
  EXPECT_TRUE(rows().empty());
  // A name listed twice is analysed twice; its variants are created once each time.
  ASSERT_TRUE(analyze({name, name}));
  EXPECT_EQ(lines_with("Analyzing Image").size(), 2u);
  // Both passes are evaluated before anything is created, so each finds four variants missing. The
  // rows still end up as four, one for each size.
  EXPECT_THAT(lines_with("Detected"), ElementsAre(HasSubstr("Detected 8 missing")));
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(AssetAnalyzer, AnOriginalWhoseNameHidesItsFormatIsMeasuredByContentAndMadeOnce) {
  // A PNG stored under an unknown code: its name says "bin", its header is
  // read by content, as the creator decodes it, so the second save finds the
  // variants it made and makes nothing again.
  const std::string name = add_original("rgb.png", 9);
  // The hash takes the first 16 characters, so the extension starts at position 16.
  ASSERT_EQ(name.substr(16), ".bin");
  ASSERT_TRUE(analyze({name}));
  EXPECT_THAT(logs_, Contains(HasSubstr("Original Dimensions=64x48 (Area=3072)")));
  // The area 3072 exceeds only the Small limit of 2000, not 5000 or 10000, so just Small and
  // Original are made.
  EXPECT_THAT(lines_with("Decision -> "),
              ElementsAre("Decision -> Image=" + name + ", Size=Small WILL BE CREATED",
                          "Decision -> Image=" + name + ", Size=Original WILL BE CREATED"));
  const std::vector<Row> made = rows();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1], (Row{hash_of(name), 4, 64, 1}));
  // An unchanged write time in the second run shows that the file was left alone; equal rows would
  // not prove that.
  const auto written = fs::last_write_time(variants_ / variant_asset_file_name(hash_of(name), 4));

  ASSERT_TRUE(analyze({name}));
  EXPECT_THAT(lines_with("Decision -> "), Each(HasSubstr("SKIPPED")));
  EXPECT_THAT(lines_with("Cleansing"), ::testing::IsEmpty());
  EXPECT_EQ(logs_.back(), prefix + "No missing optimized assets detected. All cached.");
  EXPECT_EQ(rows(), made);
  EXPECT_EQ(fs::last_write_time(variants_ / variant_asset_file_name(hash_of(name), 4)), written);
}

TEST_F(AssetAnalyzer, GifAndSvgOriginalsKeepNoVariantsAndTheSaveGoesOn) {
  const std::string gif = add_original("animated.gif", target_format::gif);
  const std::string svg = add_original("image.svg", target_format::svg);
  const std::string png = add_original("rgb.png", target_format::png);
  ASSERT_TRUE(analyze({gif, svg, png}));
  // The size of a GIF or SVG is logged as 0x0. An area of 0 exceeds no limit, so Original is the
  // only size still required, and the creation step then passes over it with a line of its own.
  EXPECT_THAT(logs_, Contains(prefix + "Analyzing Image: " + gif + ", Hash=" + hash_of(gif) +
                              ", Original Dimensions=0x0 (Area=0), OnlySmall=false"));
  EXPECT_THAT(logs_, Contains(prefix + "Evaluation - Image=" + svg +
                              ", Size=Original, Required=True, DB_Exists=false, "
                              "Disk_Exists=false, ExpectedWidth=0px, ActualWidth=0px, "
                              "FormatMatch=false"));
  EXPECT_THAT(logs_, Contains(prefix + hash_of(gif) +
                              " is a GIF image: no size variants, the original is used as it is"));
  EXPECT_THAT(logs_, Contains(prefix + hash_of(svg) +
                              " is a SVG image: no size variants, the original is used as it is"));
  EXPECT_EQ(logs_.back(),
            prefix + "Batch resizing and metadata DB registration completed successfully.");
  // Only the PNG may leave files here, so each name has to start with its hash.
  for (const auto& entry : fs::directory_iterator(variants_))
    EXPECT_TRUE(entry.path().filename().string().starts_with(hash_of(png)))
        << entry.path().filename();
  // Without this check the loop below would pass on an empty result.
  ASSERT_FALSE(rows().empty());
  for (const Row& row : rows()) EXPECT_EQ(row.hash, hash_of(png));
}

TEST_F(AssetAnalyzer, DamagedOriginalFailsAndTheCallerRollsBack) {
  const std::string good = add_original("photo.png", target_format::png);
  const std::string bad = add_original("truncated.png", target_format::png);
  // The good image comes first, so its variants are already written when the damaged one fails.
  const Status status = analyze({good, bad});
  ASSERT_FALSE(status);
  // The creator's own text, as creating that variant alone gives it.
  TemporaryFolder scratch;
  // Made in a scratch folder so that this direct call does not touch the project's variants.
  const auto alone = create_image_variant(media_ / bad, scratch.path(), hash_of(bad),
                                          asset_size::original, target_format::webp, {});
  ASSERT_FALSE(alone);
  EXPECT_EQ(status.error(), alone.error());
  // Four jobs belong to the good image and two to the damaged one, whose size could be read
  // although its pixels cannot be decoded.
  EXPECT_THAT(lines_with("Detected"), ElementsAre(HasSubstr("Detected 6 missing")));
  EXPECT_THAT(logs_, Not(Contains(HasSubstr("completed successfully"))));
  // The good image's files stay, its rows go with the rollback; the next run
  // finds files without rows and makes them anew.
  EXPECT_TRUE(fs::exists(variants_ / (hash_of(good) + "_large.webp")));
  EXPECT_TRUE(rows().empty());
  ASSERT_TRUE(analyze({good}));
  // The four files left by the failed run have no rows, so they are removed as non-matching before
  // they are made again.
  EXPECT_EQ(lines_with("Cleansing non-matching physical file").size(), 4u);
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(AssetAnalyzer, MissingProjectFolderOrTableFails) {
  std::vector<std::string> logs;
  const std::vector<std::string> none;
  // Called directly because analyze always passes the valid project. The error has to be the one
  // build_dir gives for the same name, passed on unchanged.
  EXPECT_EQ(analyze_assets_for_sync(*db_, "../x", article, none, none, logs).error(),
            folders::build_dir("../x").error());
  ASSERT_TRUE(db_->execute("DROP TABLE project_assets"));
  // Emptied so that the count below covers the second call only.
  logs.clear();
  const Status status = analyze_assets_for_sync(*db_, project, article, none, none, logs);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), HasSubstr("no such table"));
  EXPECT_EQ(logs.size(), 2u);  // the opening lines stay
}

}  // namespace
}  // namespace quorvane::media
