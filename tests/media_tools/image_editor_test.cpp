/*
 * Tests the image edit command from its geometry up to its effects on disk. Two tests call the
 * crop, resize and pixel cap functions directly; the others send JSON to edit_image_api and then
 * inspect the answer, the folders and the project database. Those requests go through one fixture
 * helper that keeps the latest answer in a member, so a test has to take what it needs from an
 * answer before sending the next request. An edit finds its source, crops, resizes, caps and
 * encodes, then writes a preview or stores and registers the result, and may remove the source.
 */
#include <gtest/gtest.h>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "media_tools/image_editor.hpp"
#include "media_tools/media_tools_fixture.hpp"

namespace quorvane::testing {
namespace {

using media_tools::clamp_crop;
using media_tools::CropRectangle;
using media_tools::exact_resize_size;
using media_tools::pixel_cap_size;

// The offset is limited to the last column or row, and the size to what remains from there: on a
// width of 1000, x 5000 becomes 999 and leaves width 1, while x 900 with width 5000 leaves 100. A
// width of 0 is not raised to 1; the command later refuses it as an image with no pixels. In the
// last case, adding offset and size in 32 bits would overflow.
TEST(EditGeometry, CropClampsToTheImage) {
  struct Case {
    imaging::Dimensions image;
    records::ImageCropParams crop;
    CropRectangle expected;
  };
  const std::vector<Case> cases = {
      {{1000, 800}, {0, 0, 1000, 800}, {0, 0, 1000, 800}},
      {{1000, 800}, {5000, 0, 10, 800}, {999, 0, 1, 800}},
      {{1000, 800}, {900, 0, 5000, 800}, {900, 0, 100, 800}},
      {{1000, 800}, {10, 9000, 50, 50}, {10, 799, 50, 1}},
      {{1000, 800}, {0, 0, 0, 10}, {0, 0, 0, 10}},
      {{1000, 800}, {4294967295u, 4294967295u, 4294967295u, 4294967295u}, {999, 799, 1, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clamp_crop(c.image, c.crop), c.expected) << c.crop.x << "," << c.crop.width;
}

// Each axis is resized by itself. A missing width or height keeps the image's own value, so width
// 640 alone turns 1000 × 800 into 640 × 800 and changes the aspect ratio.
TEST(EditGeometry, ExactResizeAndPixelCap) {
  EXPECT_EQ(exact_resize_size({1000, 800}, {640, std::nullopt}), (imaging::Dimensions{640, 800}));
  EXPECT_EQ(exact_resize_size({1000, 800}, {std::nullopt, 20}), (imaging::Dimensions{1000, 20}));
  EXPECT_EQ(exact_resize_size({1000, 800}, {}), (imaging::Dimensions{1000, 800}));
  // The cap counts pixels, not side lengths, so 100000 × 1 passes unchanged, while 1225 × 1225 is
  // 1,500,625 pixels and shrinks. For 4000 × 3000 the width is 1413 rather than 1414, which
  // matches the ratio for the height: 1060 × 4000 / 3000 is 1413.3. The pixel count of the last
  // case does not fit in 32 bits.
  const std::vector<std::pair<imaging::Dimensions, imaging::Dimensions>> capped = {
      {{1500, 1000}, {1500, 1000}},  // exactly 1,500,000 pixels
      {{1225, 1225}, {1224, 1224}},
      {{2000, 1000}, {1732, 866}},
      {{4000, 3000}, {1413, 1060}},
      {{100000, 1}, {100000, 1}},
      {{4294967295u, 4294967295u}, {1224, 1224}},
  };
  for (const auto& [size, expected] : capped)
    EXPECT_EQ(pixel_cap_size(size), expected) << size.width << "x" << size.height;
}

class ImageEditorTest : public MediaToolsTest {
 protected:
  // The rest argument must be JSON members without outer braces or a leading comma. A refused edit
  // comes back as text starting with "error: " and does not fail the test by itself, so callers
  // check last.ok or last.error().
  std::string edit(const std::string& image_path, const std::string& rest) {
    last = call("edit_image_api",
                R"({"projectName":"site","imagePath":)" + quoted(image_path) + "," + rest + "}");
    return last.ok ? last.json : "error: " + last.error();
  }
  // The result includes the surrounding quotation marks, so it is spliced in where a JSON value is
  // expected, and backslashes in a path survive the trip.
  static std::string quoted(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
  }
  // Relies on clamping: 100000 on each side is cut down to the image, so the whole picture is kept
  // without the test stating its size.
  static constexpr const char* full_crop =
      R"("crop":{"x":0,"y":0,"width":100000,"height":100000},"resize":{"width":null,"height":null})";
  // Overwritten by each call to edit.
  Answer last;
};

TEST_F(ImageEditorTest, StoredEditIsNamedByHashAndRegistered) {
  const auto jpeg = imaging::encode_jpeg(make_picture(1000, 800, 5), 90).value();
  // The file is written without a dictionary row, so the registered name beach_cropped.jpg has to
  // come from the file name.
  write_file(media_folder() / "beach.jpg", std::string(jpeg.begin(), jpeg.end()));
  // Crop and resize are arrays here and objects in full_crop; both forms are accepted. The
  // upper-case JPG still gives the extension jpg.
  const std::string answer = edit(
      "beach.jpg",
      R"("crop":[0,0,1000,800],"resize":[null,null],"format":"JPG","quality":85,"isPreview":false)");
  const json::Value value = json::parse(answer).value_or(json::Value());
  ASSERT_TRUE(value.is_object()) << answer;
  const std::string hash = value.find("hash")->as_string();
  // The whole text is compared, so the order of the members and the explicit nulls are part of
  // what is checked.
  EXPECT_EQ(
      answer,
      R"({"hash":")" + hash +
          R"(","created_at":null,"edit_start_time":null,"diff_sec":null,"is_deleted":false})");
  const auto stored = imaging::read_dimensions(media_folder() / (hash + ".jpg"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (imaging::Dimensions{1000, 800}));
  EXPECT_EQ(rows("SELECT target_format, target_width, original_filename FROM assets_dictionary "
                 "WHERE asset_hash = '" +
                 hash + "'"),
            std::vector<std::string>{"3|1000|beach_cropped.jpg"});
}

TEST_F(ImageEditorTest, ResizeCapAndFormatsShapeTheOutput) {
  write_file(media_folder() / "wide.png", png_bytes(2000, 1200));
  struct Case {
    std::string arguments;
    std::string extension;
    imaging::Dimensions size;
  };
  // The cap applies after the resize: the 50 × 40 crop is enlarged to 4000 × 3000 and then reduced
  // to 1413 × 1060, whereas capping first would leave 4000 × 3000. Letter case in the format does
  // not matter, but " png" with its leading space is not recognised and gives webp. Qualities 0
  // and 255 are accepted.
  const std::vector<Case> cases = {
      {R"("crop":[0,0,1000,800],"resize":{"width":640},"format":"png","quality":1)",
       "png",
       {640, 800}},
      {R"("crop":[0,0,2000,1000],"resize":[null,null],"format":"webp","quality":255)",
       "webp",
       {1732, 866}},
      {R"("crop":[0,0,1500,1000],"resize":[null,null],"format":" png","quality":50)",
       "webp",
       {1500, 1000}},
      {R"("crop":[0,0,50,40],"resize":[4000,3000],"format":"PNG","quality":0)",
       "png",
       {1413, 1060}},
      {R"("crop":[0,0,50,40],"resize":[null,null],"format":"AVIF","quality":0)", "avif", {50, 40}},
  };
  for (const Case& c : cases) {
    const std::string answer = edit("wide.png", c.arguments + R"(,"isPreview":false)");
    ASSERT_TRUE(last.ok) << c.arguments << ": " << answer;
    const std::string hash = last.value().find("hash")->as_string();
    const fs::path stored = media_folder() / (hash + "." + c.extension);
    ASSERT_TRUE(fs::exists(stored)) << c.arguments;
    if (c.extension == "avif") continue;  // no AVIF header reader here
    EXPECT_EQ(imaging::read_dimensions(stored).value(), c.size) << c.arguments;
  }
}

TEST_F(ImageEditorTest, PreviewIsWrittenToTheLocalFolderOnly) {
  const std::string source = add_png(300, 200, 1);
  const auto before = rows("SELECT * FROM assets_dictionary");
  const std::string arguments =
      std::string(full_crop) +
      R"(,"format":"webp","quality":80,"isPreview":true,"editStartTime":77)";
  // Two identical requests must give the same answer, path included, so a repeated preview reuses
  // its file name.
  const std::string first = edit(source + ".png", arguments);
  const std::string second = edit(source + ".png", arguments);
  ASSERT_TRUE(last.ok) << second;
  EXPECT_EQ(first, second);
  // For a preview the hash member holds the full path of the written file instead of a bare hash.
  const std::string path = last.value().find("hash")->as_string();
  EXPECT_EQ(fs::path(path).parent_path(), home.local());
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("temp_compare_preview_"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(first,
            R"({"hash":)" + quoted(path) +
                R"(,"created_at":null,"edit_start_time":77,"diff_sec":null,"is_deleted":false})");
  EXPECT_EQ(rows("SELECT * FROM assets_dictionary"), before);
  EXPECT_EQ(file_names(media_folder()), std::vector<std::string>{source + ".png"});

  // Storing from that preview, named as the interface's address of a local
  // file names it (the whole path encoded), removes it.
  std::string encoded;
  for (const char c : path) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string stored =
      edit("asset://localhost/" + encoded,
           std::string(full_crop) + R"(,"format":"webp","quality":80,"isPreview":false)");
  ASSERT_TRUE(last.ok) << stored;
  EXPECT_FALSE(fs::exists(path));
}

// An image imported as the editor opened is replaced by its edit; one that
// was there before stays.
TEST_F(ImageEditorTest, JustImportedSourceIsDiscarded) {
  // The source is created at 1000 plus created_after_start, so -3 means 997. The start is JSON
  // text so that null can be sent. The source is discarded when the two times are at most 3 apart
  // in either direction; a gap of 4, or either time missing, keeps it.
  struct Case {
    std::optional<std::int64_t> created_after_start;
    std::string start;
    bool discarded;
  };
  const std::vector<Case> cases = {{2, "1000", true},  {3, "1000", true},
                                   {-3, "1000", true}, {4, "1000", false},
                                   {2, "null", false}, {std::nullopt, "1000", false}};
  int seed = 10;
  for (const Case& c : cases) {
    const std::optional<std::int64_t> created =
        c.created_after_start ? std::optional<std::int64_t>(1000 + *c.created_after_start)
                              : std::nullopt;
    const std::string source = add_png(120, 80, ++seed, created, "beach.png");
    // This link alone does not protect the source, since the discarded cases have one too.
    exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, " +
         std::to_string(asset_id(source)) + ", 4)");
    // A file whose name begins with the source's hash shares the source's fate, as checked below.
    write_file(media_folder() / (source + "_copy.webp"), "copy");
    const std::string answer =
        edit(source + ".png",
             std::string(full_crop) +
                 R"(,"format":"webp","quality":80,"isPreview":false,"editStartTime":)" + c.start);
    ASSERT_TRUE(last.ok) << answer;
    const json::Value value = last.value();
    EXPECT_EQ(value.find("is_deleted")->as_bool(), c.discarded) << answer;
    // Both times must be known for created_at and diff_sec to be filled, but the source need not
    // be discarded: the gap of 4 still reports 1004 and 4.
    const bool timed = c.created_after_start && c.start != "null";
    EXPECT_EQ(json::write(*value.find("created_at")), timed ? std::to_string(*created) : "null")
        << answer;
    EXPECT_EQ(json::write(*value.find("diff_sec")),
              timed ? std::to_string(std::abs(*c.created_after_start)) : "null")
        << answer;
    const std::string new_hash = value.find("hash")->as_string();
    EXPECT_EQ(fs::exists(media_folder() / (source + ".png")), !c.discarded) << answer;
    EXPECT_EQ(fs::exists(media_folder() / (source + "_copy.webp")), !c.discarded) << answer;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM assets_dictionary WHERE asset_hash = '" + source + "'"),
              std::vector<std::string>{c.discarded ? "0" : "1"});
    EXPECT_TRUE(fs::exists(media_folder() / (new_hash + ".webp")));
    EXPECT_EQ(rows("SELECT original_filename FROM assets_dictionary WHERE asset_hash = '" +
                   new_hash + "'"),
              std::vector<std::string>{"beach_cropped.webp"});
  }
}

// A photo pasted into a saved post and cropped for another place a moment later
// is in use: the post keeps its image, whatever the import's age.
TEST_F(ImageEditorTest, ASourceThatAPageShowsIsKept) {
  // Each entry puts the hash in a different column. The direct HTML entry names only a _small.webp
  // variant, so a mention of the hash is enough and the exact file name is not required.
  const std::vector<std::pair<std::string, std::string>> users = {
      {"article body", "INSERT INTO articles (id, slug, title, content) VALUES (4, 'a', 'A', "
                       "'<p><img data-hash=\"{}\" src=\"{}.png\"></p>')"},
      {"direct HTML", "INSERT INTO articles (id, slug, title, direct_html) VALUES (5, 'b', 'B', "
                      "'<img src=\"/assets/media/{}_small.webp\">')"},
      {"thumbnail", "INSERT INTO articles (id, slug, title, thumbnail_source) VALUES (6, 'c', "
                    "'C', '{}')"},
      {"block setting", "INSERT INTO block_instances (block_id, instance_number, settings_json) "
                        "VALUES (9, 1, '{\"image\":\"{}\"}')"},
      {"article layout", "INSERT INTO article_layouts (article_id, layouts_json) VALUES (7, "
                         "'{\"bg\":\"{}\"}')"},
  };
  int seed = 40;
  for (const auto& [user, insert] : users) {
    // Created at 1001 against a start of 1000, a gap of 1 that would discard the source if nothing
    // used it.
    const std::string source = add_png(90, 60, ++seed, 1001, "market.jpg");
    std::string sql = insert;
    // The article body has two placeholders, hence the loop. The search resumes at the inserted
    // hash, which contains no {}, so it moves on to the next placeholder and ends.
    for (auto at = sql.find("{}"); at != std::string::npos; at = sql.find("{}", at))
      sql.replace(at, 2, source);
    exec(sql);
    const std::string answer = edit(
        source + ".png", std::string(full_crop) +
                             R"(,"format":"webp","quality":80,"isPreview":false,"editStartTime":1000)");
    ASSERT_TRUE(last.ok) << user << ": " << answer;
    EXPECT_FALSE(last.value().find("is_deleted")->as_bool()) << user;
    EXPECT_TRUE(fs::exists(media_folder() / (source + ".png"))) << user;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM assets_dictionary WHERE asset_hash = '" + source + "'"),
              std::vector<std::string>{"1"})
        << user;
  }
}

TEST_F(ImageEditorTest, EditingAnEditKeepsTheNameChainAndTheLinks) {
  const std::string source = add_png(120, 80, 1, 1000, "beach.jpg");
  // No editStartTime is sent, so the source stays despite its creation time and can be edited
  // again below.
  edit(source + ".png",
       std::string(full_crop) + R"(,"format":"webp","quality":80,"isPreview":false)");
  ASSERT_TRUE(last.ok) << last.error();
  const std::string first = last.value().find("hash")->as_string();
  const std::int64_t first_id = asset_id(first);
  // The link is made before the repeated edit because it would no longer match if storing replaced
  // the row under a new id.
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (3, " +
       std::to_string(first_id) + ", 4)");
  EXPECT_EQ(
      rows("SELECT original_filename FROM assets_dictionary WHERE asset_hash = '" + first + "'"),
      std::vector<std::string>{"beach_cropped.webp"});

  // The same edit again writes the same hash: its row keeps its id and links.
  edit(source + ".png",
       std::string(full_crop) + R"(,"format":"webp","quality":80,"isPreview":false)");
  EXPECT_EQ(asset_id(first), first_id);
  EXPECT_EQ(rows("SELECT asset_id FROM project_assets WHERE article_id = 3"),
            std::vector<std::string>{std::to_string(first_id)});

  // The file on disk is called by its hash, so the name is built from the row's original_filename:
  // beach_cropped.webp becomes beach_cropped_cropped.png.
  edit(first + ".webp",
       std::string(full_crop) + R"(,"format":"png","quality":80,"isPreview":false)");
  ASSERT_TRUE(last.ok) << last.error();
  const std::string second = last.value().find("hash")->as_string();
  EXPECT_EQ(
      rows("SELECT original_filename FROM assets_dictionary WHERE asset_hash = '" + second + "'"),
      std::vector<std::string>{"beach_cropped_cropped.png"});
}

TEST_F(ImageEditorTest, GreyAndDeepImagesSaveInEveryFormat) {
  // copy_file does not create missing folders, so the media folder has to exist first.
  fs::create_directories(media_folder());
  for (const char* fixture : {"grey.png", "rgb16.png"}) {
    fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "media" / fixture,
                  media_folder() / fixture, fs::copy_options::overwrite_existing);
    // Every fixture is encoded in all four formats, and only success is checked, not the resulting
    // pixels.
    for (const char* format : {"webp", "png", "jpg", "avif"}) {
      edit(fixture, std::string(full_crop) + R"(,"format":")" + format +
                        R"(","quality":80,"isPreview":true)");
      EXPECT_TRUE(last.ok) << fixture << " " << format << ": " << last.error();
    }
  }
}

TEST_F(ImageEditorTest, RefusesWhatCannotBeEdited) {
  write_file(media_folder() / "small.png", png_bytes(40, 30));
  write_file(media_folder() / "notes.png", "not an image");
  struct Case {
    std::string path;
    std::string arguments;
    std::string error;
  };
  const std::string keep = R"("format":"png","quality":80,"isPreview":false)";
  // The size limit is tested before the pixel cap, since the error names 100000 × 100000 and
  // capping first would have made the request acceptable. A zero is refused whether it comes from
  // the crop or the resize; with resize [0,null] the height 30 comes from the crop.
  const std::vector<Case> cases = {
      {"small.png", R"("crop":[0,0,40,30],"resize":[100000,100000],)" + keep,
       "Image of 100000 × 100000 pixels exceeds the limit of 268402689 pixels"},
      {"small.png", R"("crop":[0,0,0,30],"resize":[null,null],)" + keep,
       "The image has no pixels: 0 × 30"},
      {"small.png", R"("crop":[0,0,40,30],"resize":[0,null],)" + keep,
       "The image has no pixels: 0 × 30"},
      {"absent.png", std::string(full_crop) + "," + keep,
       "Source image file not found: " + (media_folder() / "absent.png").string()},
      {"notes.png", std::string(full_crop) + "," + keep,
       "The image format could not be determined"},
  };
  for (const Case& c : cases) {
    edit(c.path, c.arguments);
    EXPECT_EQ(last.error(), c.error) << c.path << " " << c.arguments;
  }
  // Refused edits must leave nothing behind, neither a file nor a row.
  EXPECT_EQ(file_names(media_folder()), (std::vector<std::string>{"notes.png", "small.png"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM assets_dictionary"), std::vector<std::string>{"0"});
}

TEST_F(ImageEditorTest, SourcePathFormsStayInsideTheirFolders) {
  const std::string png = png_bytes(20, 10);
  write_file(media_folder() / "0123456789abcdef.png", png);
  write_file(project_folder() / "assets" / "gallery" / "g.png", png);
  write_file(home.roaming() / "thumbnails" / "t1.png", png);
  write_file(home.local() / "temp_compare_preview_x.png", png);
  // A real image, so its refusal below comes from where it lies and not from a missing or
  // undecodable file.
  write_file(home.root() / "outside" / "secret.png", png);
  // The link's own path is inside the media folder, so it is refused only if the check follows the
  // link to its target.
  fs::create_symlink(home.root() / "outside" / "secret.png", media_folder() / "link.png");
  const std::string encoded_media = [this] {
    std::string text = (media_folder() / "0123456789abcdef.png").string();
    std::string out;
    for (const char c : text) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  }();

  struct Case {
    std::string path;
    std::string sub_dir;  // JSON text
    std::string error;    // empty: the edit succeeds
  };
  // The two messages tell the culprit apart: "Invalid path" is for subDir, "Invalid image path"
  // for imagePath. No x.png is created, yet the bad subDir cases do not report a missing file, so
  // the name is checked before the lookup. Backslashes count as separators, as in a\..\b.png. An
  // address is accepted when its part after the host leads to a known folder, and %FF fails
  // because the decoded byte is not valid UTF-8.
  const std::vector<Case> cases = {
      {"0123456789abcdef.png", "null", ""},
      {"g.png", R"("gallery")", ""},
      {"http://x/y/assets/media/0123456789abcdef.png", "null", ""},
      {"/assets/thumbnails/t1.png", "null", ""},
      {"asset://localhost/" + encoded_media, "null", ""},
      {(home.local() / "temp_compare_preview_x.png").string(), "null", ""},
      {"x.png", R"("..\\x")", "Invalid path"},
      {"x.png", R"("a/b")", "Invalid path"},
      {"x.png", R"("")", "Invalid path"},
      {"x.png", R"("..")", "Invalid path"},
      {"..", "null", "Invalid image path"},
      {"", "null", "Invalid image path"},
      {"c:x.png", "null", "Invalid image path"},
      {"http://x/assets/../x.png", "null", "Invalid image path"},
      {"/assets/media/..\\..\\x.png", "null", "Invalid image path"},
      {"/assets/media//x.png", "null", "Invalid image path"},
      {"/assets/", "null", "Invalid image path"},
      {"/assets//etc/passwd", "null", "Invalid image path"},
      {"/assets/thumbnails/..", "null", "Invalid image path"},
      {"/assets/thumbnails/", "null", "Invalid image path"},
      {"/assets/thumbnails/a\\..\\b.png", "null", "Invalid image path"},
      {(home.root() / "outside" / "secret.png").string(), "null", "Invalid image path"},
      {"asset://localhost/%2Fetc%2Fpasswd", "null", "Invalid image path"},
      {(project_folder() / ".." / ".." / "outside" / "secret.png").string(), "null",
       "Invalid image path"},
      {(media_folder() / "link.png").string(), "null", "Invalid image path"},
      {"relative/x.png", "null", "Invalid image path"},
      {"asset://localhost/%FF/x.png", "null", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Previews are requested so that the accepted cases add nothing to the media folder.
    edit(c.path, std::string(full_crop) +
                     R"(,"format":"png","quality":80,"isPreview":true,"subDir":)" + c.sub_dir);
    if (c.error.empty()) {
      EXPECT_TRUE(last.ok) << c.path << ": " << last.error();
    } else {
      EXPECT_EQ(last.error(), c.error) << c.path;
    }
  }
}

TEST_F(ImageEditorTest, WithoutADatabaseTheFileIsStoredUnregistered) {
  write_file(media_folder() / "a.png", png_bytes(30, 20));
  // With no database there is no row to read a creation time from, so created_at and diff_sec stay
  // null while the start time is still echoed.
  fs::remove(project_folder() / "project_local.db");
  const std::string answer =
      edit("a.png", std::string(full_crop) +
                        R"(,"format":"png","quality":80,"isPreview":false,"editStartTime":5)");
  ASSERT_TRUE(last.ok) << answer;
  const std::string hash = last.value().find("hash")->as_string();
  EXPECT_EQ(answer,
            R"({"hash":")" + hash +
                R"(","created_at":null,"edit_start_time":5,"diff_sec":null,"is_deleted":false})");
  EXPECT_TRUE(fs::exists(media_folder() / (hash + ".png")));
  // SQLite creates a missing file when it opens one by default, so this checks that the edit did
  // not bring an empty database into being.
  EXPECT_FALSE(fs::exists(project_folder() / "project_local.db"));
}

}  // namespace
}  // namespace quorvane::testing
