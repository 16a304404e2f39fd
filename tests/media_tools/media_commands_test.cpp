/*
 * Runs the media library commands through the dispatcher and checks their JSON answers together
 * with the rows and files they leave behind. A test first fills the fixture's database and media
 * folder, with add_row for a bare row, add_png for a row and its file, or write_file for a file
 * alone. It then sends a command by name and compares the answer, sorting both sides where no
 * order is asked for. Many refusals are checked by their error texts, and for deletion also by
 * what stays in place. The two Base64 tests need no fixture.
 */
#include <gtest/gtest.h>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "media_tools/media_files.hpp"
#include "media_tools/media_tools_fixture.hpp"
#include "support/base64.hpp"

namespace quorvane::testing {
namespace {

// The bytes behind a data URL, and its media type.
std::pair<std::string, std::string> data_url_parts(const std::string& url) {
  // In "data:image/png;base64,Zg==" the marker is found at 14, so the type is the 9 characters
  // from 5 and the text starts at 22, past the 8 characters of the marker.
  const auto comma = url.find(";base64,");
  EXPECT_TRUE(url.starts_with("data:") && comma != std::string::npos) << url;
  const std::string type = url.substr(5, comma - 5);
  const std::string text = url.substr(comma + 8);
  std::string bytes;
  // buffer collects six bits per character and bits counts those not yet written out. Older bits
  // may run off the top, as just the lowest ones are read again.
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const auto at =
        std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
            .find(c);
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    // For "Zg==": Z is 25 and g is 32, so after two characters buffer is 25 * 64 + 32 = 1632 with
    // 12 bits. Shifting right by 4 gives 102, the letter f; the four bits left over carry no byte
    // and are dropped at the padding.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return {type, bytes};
}

// Bytes whose size can't be read give default Dimensions, so the caller's comparison fails and the
// test runs on.
imaging::Dimensions dimensions_of(const std::string& bytes) {
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  return imaging::read_dimensions(view).value_or(imaging::Dimensions{});
}

std::string jpeg_bytes(std::uint32_t width, std::uint32_t height) {
  const auto encoded = imaging::encode_jpeg(make_picture(width, height), 90).value();
  return {encoded.begin(), encoded.end()};
}

TEST(Base64, EncodesWithPadding) {
  // Lengths 1, 2 and 3 give two, one and no padding characters. The last case holds a zero byte,
  // so its length is passed explicitly; ff fe 00 splits into 63, 63, 56 and 0, which is "//4A".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(quorvane::base64_encode(bytes), text);
    EXPECT_EQ(quorvane::base64_decode(text), bytes) << text;
  }
}

// A stored copy that came back altered must not decode into other bytes.
TEST(Base64, DecodesOnlyWhatTheEncoderWrites) {
  // Besides wrong padding, blanks and the - and _ alphabet, text whose unused last bits aren't
  // zero is refused: in "Zh==" h is 33, binary 100001, and its last four bits belong to no byte. A
  // lenient decoder would read it as "f", the same as "Zg==".
  for (std::string_view text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v", "Zm9v\n",
                                "Zm-v", "Zm_v", "=Zm9", "Zm=v"}) {
    EXPECT_EQ(quorvane::base64_decode(text), std::nullopt) << text;
  }
}

class MediaCommandsTest : public MediaToolsTest {
 protected:
  // format and name go into the SQL as they are, so a caller can store a number, NULL or text;
  // text needs its own quotes inside the string. No file is written.
  void add_row(const std::string& hash, const std::string& format, const std::string& name,
               std::int64_t created_at) {
    exec(
        "INSERT INTO assets_dictionary (asset_hash, target_format, original_filename, created_at) "
        "VALUES ('" +
        hash + "', " + format + ", " + name + ", " + std::to_string(created_at) + ")");
  }
  // arguments continues the JSON object after projectName, so it must be empty or start with a
  // comma.
  std::vector<std::string> page(const std::string& arguments) {
    const Answer answer =
        call("get_db_media_assets_api", R"({"projectName":"site")" + arguments + "}");
    EXPECT_TRUE(answer.ok) << answer.error();
    std::vector<std::string> names;
    const json::Value items = answer.value();
    for (const json::Value& item : items.as_array())
      names.push_back(item.find("file_name")->as_string());
    return names;
  }
};

// Newest first, the listed rows are d, b, c, a. Their format codes give the extensions: 1 webp, 2
// png, 3 jpg, and 9 falls to bin.
TEST_F(MediaCommandsTest, LibraryPagesSortsAndSearches) {
  add_row("aaaaaaaaaaaaaaaa", "2", "'img_001.png'", 10);
  add_row("bbbbbbbbbbbbbbbb", "3", "'Img.jpg'", 30);
  add_row("cccccccccccccccc", "9", "'axb.png'", 20);
  add_row("dddddddddddddddd", "1", "NULL", 40);
  add_row("eeeeeeeeeeeeeeee", "NULL", "'never.png'", 50);
  add_row("ffffffffffffffff", "'png'", "'text format.png'", 60);
  const std::string a = "aaaaaaaaaaaaaaaa.png", b = "bbbbbbbbbbbbbbbb.jpg",
                    c = "cccccccccccccccc.bin", d = "dddddddddddddddd.webp";
  EXPECT_EQ(page(""), (std::vector<std::string>{d, b, c, a}));
  // The row whose format code is text is not listed, but it takes its place in the page.
  EXPECT_EQ(page(R"(,"limit":2,"offset":1)"), (std::vector<std::string>{d, b}));
  // The page counts f, d, b, c, a, so offset 2 starts at b. The row with a NULL format takes no
  // place; if it did, this page would start at d.
  EXPECT_EQ(page(R"(,"limit":2,"offset":2)"), (std::vector<std::string>{b, c}));
  EXPECT_EQ(page(R"(,"limit":0)"), std::vector<std::string>{});
  // Negative numbers aren't refused: the limit then cuts nothing and the offset skips nothing,
  // whereas a limit of 0 is taken literally.
  EXPECT_EQ(page(R"(,"limit":-1,"offset":-5)"), (std::vector<std::string>{d, b, c, a}));
  EXPECT_EQ(page(R"(,"offset":10)"), std::vector<std::string>{});
  EXPECT_EQ(page(R"(,"sortBy":"name","order":"asc")"), (std::vector<std::string>{d, b, c, a}));
  EXPECT_EQ(page(R"(,"sortBy":"Name","order":"ASC")"), (std::vector<std::string>{d, b, c, a}));
  // The search text is trimmed of plain and ideographic spaces and matched without regard to case.
  EXPECT_EQ(page(R"(,"sortBy":"name","order":"asc","search":" 　IMG ")"),
            (std::vector<std::string>{b, a}));
  // The underscore and, in the next case, the percent sign act as wildcards: a_b matches axb.png,
  // and % matches the listed rows that have a name, which leaves out d with its NULL.
  EXPECT_EQ(page(R"(,"search":"a_b")"), std::vector<std::string>{c});
  EXPECT_EQ(page(R"(,"search":"%")"), (std::vector<std::string>{b, c, a}));
  // Text that is blank after trimming is no search at all, so d is back in the list.
  EXPECT_EQ(page(R"(,"search":"　 ")"), (std::vector<std::string>{d, b, c, a}));

  // The page of 2 holds f and d; f is dropped and its place isn't refilled, so one item remains.
  const Answer answer = call("get_db_media_assets_api", R"({"projectName":"site","limit":2})");
  EXPECT_EQ(
      answer.json, R"([{"file_name":")" + d +
                       R"(","asset_hash":"dddddddddddddddd","target_format":1,"absolute_path":)" +
                       [&] {
                         // The path goes through the JSON writer so that backslashes in it are
                         // escaped as in the answer.
                         std::string out;
                         json::append_string(out, (media_folder() / d).string());
                         return out;
                       }() +
                       R"(,"original_filename":null}])");
  EXPECT_TRUE(call("get_db_media_assets_api", R"({"projectName":"other"})")
                  .error()
                  .starts_with("Database file not found at: "));
}

// Row a is linked, b is the background and d has no format, so just c and e are reported. The link
// counts as a use even under article id -1, which stands for the site itself.
TEST_F(MediaCommandsTest, UnusedMediaLeavesOutLinksAndTheBackground) {
  add_row("aaaaaaaaaaaaaaaa", "2", "'linked.png'", 1);
  add_row("bbbbbbbbbbbbbbbb", "1", "'background.webp'", 2);
  add_row("cccccccccccccccc", "9", "NULL", 3);
  add_row("dddddddddddddddd", "NULL", "'no format'", 4);
  add_row("eeeeeeeeeeeeeeee", "3", "'free.jpg'", 5);
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (-1, " +
       std::to_string(asset_id("aaaaaaaaaaaaaaaa")) + ", 2)");
  // The background is recorded as a path to a size variant, not as a link; the hash before _large
  // is what ties it to row b.
  exec(
      R"(INSERT INTO article_layouts (article_id, layouts_json) VALUES (-1, '{"bg_image":"/x/assets/media/bbbbbbbbbbbbbbbb_large.webp"}'))");
  const Answer answer = call("get_unused_media_assets_api", R"({"projectName":"site"})");
  EXPECT_EQ(answer.json, R"([{"file_name":"cccccccccccccccc.bin","original_filename":null},)"
                         R"({"file_name":"eeeeeeeeeeeeeeee.jpg","original_filename":"free.jpg"}])");
  // Hashes are compared with regard to case: the capital spelling matches no row, so b is now
  // reported as unused.
  exec(R"(UPDATE article_layouts SET layouts_json = '{"bg_image":"BBBBBBBBBBBBBBBB.webp"}')");
  EXPECT_NE(call("get_unused_media_assets_api", R"({"projectName":"site"})")
                .json.find("bbbbbbbbbbbbbbbb"),
            std::string::npos);
}

TEST_F(MediaCommandsTest, ArticleStatusTellsWhetherEachOriginalIsPresent) {
  // Different seeds give pictures of one size different bytes and so different hashes. Both get a
  // row, and one then loses its file.
  const std::string present = add_png(20, 10, 1);
  const std::string gone = add_png(20, 10, 2);
  fs::remove(media_folder() / (gone + ".png"));
  // Format code 7 leads to the extension bin. One byte of content is enough, as the status rests
  // on the file being there, not on its being an image.
  add_row("0123456789abcdef", "7", "NULL", 1);
  write_file(media_folder() / "0123456789abcdef.bin", "x");
  // The three links of one asset in different sizes must give a single entry in the answer.
  for (const auto& [hash, size] : std::vector<std::pair<std::string, int>>{
           {present, 1}, {present, 2}, {present, 4}, {gone, 4}, {"0123456789abcdef", 4}})
    exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (7, " +
         std::to_string(asset_id(hash)) + ", " + std::to_string(size) + ")");
  const Answer answer =
      call("get_article_assets_status_api", R"({"projectName":"site","articleId":7})");
  ASSERT_TRUE(answer.ok) << answer.error();
  std::vector<std::string> statuses;
  const json::Value items = answer.value();
  for (const json::Value& item : items.as_array()) statuses.push_back(json::write(item));
  std::sort(statuses.begin(), statuses.end());
  // is_optimized_cached follows the presence of the original: the test writes no optimised
  // variant, yet two of the three are true.
  std::vector<std::string> expected = {
      R"({"asset_hash":")" + present + R"(","is_optimized_cached":true})",
      R"({"asset_hash":")" + gone + R"(","is_optimized_cached":false})",
      R"({"asset_hash":"0123456789abcdef","is_optimized_cached":true})"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(call("get_article_assets_status_api", R"({"projectName":"site","articleId":99})").json,
            "[]");
}

// Width alone decides: above 800 the picture is scaled to 800 with its proportions kept, so 1600 ×
// 400 becomes 800 × 200, while 500 × 3000 stays as it is. Files that can't be decoded come back
// byte for byte.
TEST_F(MediaCommandsTest, DataUrlScalesOnlyWideDecodableImages) {
  write_file(media_folder() / "wide.png", png_bytes(1200, 900));
  write_file(media_folder() / "band.JPG", jpeg_bytes(1600, 400));
  write_file(media_folder() / "exact.jpg", jpeg_bytes(800, 600));
  write_file(media_folder() / "tall.png", png_bytes(500, 3000));
  write_file(media_folder() / "anim.gif", "GIF89a not decoded");
  write_file(media_folder() / "draw.svg", "<svg/>");
  write_file(media_folder() / "plain", "text");
  write_file(media_folder() / "notes.txt", "text");
  write_file(media_folder() / "fake.png", "not a png");
  write_file(media_folder() / "empty.png", "");
  struct Case {
    std::string file;
    std::string type;
    imaging::Dimensions scaled;  // 0 × 0: the file's own bytes
  };
  // The type comes from the extension, read without regard to case, not from the content. A
  // missing or unknown extension gives image/png, even for plain text.
  const std::vector<Case> cases = {
      {"wide.png", "image/png", {800, 600}},
      {"band.JPG", "image/jpeg", {800, 200}},
      {"exact.jpg", "image/jpeg", {}},
      {"tall.png", "image/png", {}},
      {"anim.gif", "image/gif", {}},
      {"draw.svg", "image/svg+xml", {}},
      {"plain", "image/png", {}},
      {"notes.txt", "image/png", {}},
      {"fake.png", "image/png", {}},
      {"empty.png", "image/png", {}},
  };
  for (const Case& c : cases) {
    const Answer answer =
        call("get_media_base64_api", R"({"name":"site","fileName":")" + c.file + R"("})");
    ASSERT_TRUE(answer.ok) << c.file << ": " << answer.error();
    // Decoding with data_url_parts rather than base64_decode keeps this check independent of the
    // decoder tested above.
    const auto [type, bytes] = data_url_parts(answer.value().as_string());
    EXPECT_EQ(type, c.type) << c.file;
    // Unscaled files are compared byte for byte, so re-encoding one at the same size would fail
    // here.
    if (c.scaled.width == 0)
      EXPECT_EQ(bytes, read_file(media_folder() / c.file)) << c.file;
    else
      EXPECT_EQ(dimensions_of(bytes), c.scaled) << c.file;
  }
  EXPECT_EQ(
      call("get_media_base64_api", R"({"name":"site","fileName":"empty.png"})").value().as_string(),
      "data:image/png;base64,");
}

TEST_F(MediaCommandsTest, DataUrlRefusesOtherPlacesAndReportsReadFailures) {
  // This file really exists one folder above, so "../x.png" is refused for where it points and not
  // for lack of a file.
  write_file(project_folder() / "assets" / "x.png", png_bytes(10, 10));
  fs::create_directories(media_folder() / "folder.png");
  // json::write escapes the name, without which the backslash in a\b.png would not arrive intact.
  // Bad names and missing files share one error text.
  for (const char* name : {"../x.png", "..", "", "/etc/passwd", "a\\b.png", "missing.png"})
    EXPECT_EQ(call("get_media_base64_api", std::string(R"({"name":"site","fileName":)") +
                                               json::write(json::Value(name)) + "}")
                  .error(),
              "File not found")
        << name;
  EXPECT_EQ(call("get_media_base64_api", R"({"name":"nosuch","fileName":"x.png"})").error(),
            "File not found");
  // A folder with a fitting name exists but can't be read as a file, so the answer must be a
  // failure; its text is left open.
  const Answer unreadable =
      call("get_media_base64_api", R"({"name":"site","fileName":"folder.png"})");
  EXPECT_FALSE(unreadable.ok) << unreadable.json;
}

TEST_F(MediaCommandsTest, OptimiserWritesBesideTheSource) {
  write_file(media_folder() / "photo.png", png_bytes(3000, 2000));
  write_file(media_folder() / "a.b.png", png_bytes(30, 20));
  struct Case {
    std::string arguments;
    std::string name;
    imaging::Dimensions size;
  };
  // Width 800 gives 2000 * 800 / 3000 = 533.3, so 533. Width 4000 would enlarge, so the size stays
  // while the name still says 4000; 0 doesn't scale either. The format gif gives webp, and JPEG in
  // capitals gives jpg. Just the last extension is cut, so a.b.png keeps a.b.
  const std::vector<Case> cases = {
      {R"("fileName":"photo.png","targetWidth":800,"format":"webp")", "photo_800.webp", {800, 533}},
      {R"("fileName":"photo.png","targetWidth":4000,"format":"webp")",
       "photo_4000.webp",
       {3000, 2000}},
      {R"("fileName":"photo.png","targetWidth":0,"format":"gif")", "photo_0.webp", {3000, 2000}},
      {R"("fileName":"photo.png","format":"JPEG")", "photo_optimized.jpg", {3000, 2000}},
      {R"("fileName":"a.b.png","format":"png")", "a.b_optimized.png", {30, 20}},
  };
  const std::string source = read_file(media_folder() / "photo.png");
  for (const Case& c : cases) {
    const Answer answer =
        call("optimize_media_file_command", R"({"projectName":"site",)" + c.arguments + "}");
    ASSERT_TRUE(answer.ok) << c.arguments << ": " << answer.error();
    EXPECT_EQ(answer.json, "\"" + c.name + "\"");
    EXPECT_EQ(imaging::read_dimensions(media_folder() / c.name).value(), c.size) << c.name;
  }
  // The outputs land in the source's own folder, so this makes sure that none of them replaced it.
  EXPECT_EQ(read_file(media_folder() / "photo.png"), source);
  // These names are pasted into the JSON unescaped, so the four backslashes here are two in the
  // JSON text and one in the name.
  for (const char* name : {"..\\\\x.png", "a/b.png", "C:x.png", "nothing.png", ".."})
    EXPECT_EQ(
        call("optimize_media_file_command",
             std::string(R"({"projectName":"site","format":"png","fileName":")") + name + "\"}")
            .error(),
        "File not found")
        << name;
}

TEST_F(MediaCommandsTest, DeletionIsRefusedWhileAPageUsesTheAsset) {
  const std::string hash = add_png(20, 10, 1);
  const std::string id = std::to_string(asset_id(hash));
  // Article 1 uses the asset in its body and as its thumbnail, article 2 through a link row alone.
  // Article 3 merely has the hash as text in its body, which doesn't count as a use.
  exec(
      "INSERT INTO articles (id, slug, title, content, thumbnail_source) VALUES (1, 'a', 'Both', "
      "'<img data-hash=\"" +
      hash + "\">', '/assets/media/" + hash +
      ".png'), (2, 'b', 'Linked only', '<p/>', NULL), (3, 'c', 'Unlinked', '" + hash + "', NULL)");
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (1, " + id + ", 4), (2, " +
       id + ", 1), (-1, " + id + ", 4)");
  write_file(build_media_folder() / (hash + "_large.webp"), "v");
  // The name is that of a size variant in the build folder. The hash in it identifies the asset,
  // so the whole asset is judged and deleted, not this one file.
  const std::string arguments = R"({"name":"site","fileName":")" + hash + R"(_large.webp"})";
  // The site's own use is named by the site's title.
  EXPECT_EQ(call("delete_media_file_api", arguments).error(),
            "ERR_ASSET_IN_USE:\n  - Both (using_body_thumb)\n  - Site (using)\n  - Linked only "
            "(using)");
  // A refusal must change nothing: the original and the three link rows are still there.
  EXPECT_TRUE(fs::exists(media_folder() / (hash + ".png")));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM project_assets"), std::vector<std::string>{"3"});

  // A body naming the image refuses even without a link row.
  exec("DELETE FROM project_assets");
  // Site and Linked only rested on their link rows and drop out; Both is still found through its
  // content and thumbnail.
  EXPECT_EQ(call("delete_media_file_api", arguments).error(),
            "ERR_ASSET_IN_USE:\n  - Both (using_body_thumb)");

  // Once no page uses it, every row and file of the asset goes; a link left
  // by an article that no longer exists blocks nothing.
  exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (7, " + id + ", 4)");
  exec("UPDATE articles SET content = '<p/>', thumbnail_source = NULL WHERE id = 1");
  // A file with the hash and some other suffix goes too, while keep.png shows that unrelated files
  // are spared.
  write_file(media_folder() / (hash + "_copy.jpg"), "c");
  write_file(media_folder() / "keep.png", "k");
  const Answer deleted = call("delete_media_file_api", arguments);
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(file_names(media_folder()), std::vector<std::string>{"keep.png"});
  EXPECT_EQ(file_names(build_media_folder()), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM project_assets"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM assets_dictionary"), std::vector<std::string>{"0"});
}

TEST_F(MediaCommandsTest, DeletionOfOtherNamesAndRefusals) {
  // A name without a hash stands for that one file, so the similar favicon-copy.ico stays.
  write_file(media_folder() / "favicon.ico", "i");
  write_file(media_folder() / "favicon-copy.ico", "i");
  ASSERT_TRUE(call("delete_media_file_api", R"({"name":"site","fileName":"favicon.ico"})").ok);
  EXPECT_EQ(file_names(media_folder()), std::vector<std::string>{"favicon-copy.ico"});
  // Names and folders are judged by their form: x.png doesn't exist, yet the answer complains
  // about the folder.
  for (const char* arguments :
       {R"("fileName":"../x.png")", R"("fileName":"..")", R"("fileName":"a/b")",
        R"("fileName":"x.png","subDir":"..")", R"("fileName":"x.png","subDir":"a/b")"}) {
    const Answer answer =
        call("delete_media_file_api", std::string(R"({"name":"site",)") + arguments + "}");
    EXPECT_TRUE(answer.error().starts_with("Invalid file name or folder: "))
        << arguments << answer.json;
  }
  fs::remove(project_folder() / "project_local.db");
  EXPECT_TRUE(call("delete_media_file_api", R"({"name":"site","fileName":"0123456789abcdef.png"})")
                  .error()
                  .starts_with("Database file not found at: "));
}

TEST_F(MediaCommandsTest, CleanupKeepsEveryLinkedFile) {
  // Before any media is written there is nothing to clean, which is an empty list and not an
  // error.
  EXPECT_EQ(call("cleanup_unused_media_files_api", R"({"projectName":"site"})").json, "[]");
  const std::string linked = add_png(20, 10, 1);
  const std::string unlinked = add_png(20, 10, 2);
  exec(
      "INSERT INTO assets_dictionary (asset_hash, target_format) VALUES ('0123456789abcdef', "
      "NULL)");
  // This test creates no article 4, yet its links protect the assets. Deletion differs: there such
  // a link blocks nothing.
  for (const std::string& hash : {linked, std::string("0123456789abcdef")})
    exec("INSERT INTO project_assets (article_id, asset_id, size) VALUES (4, " +
         std::to_string(asset_id(hash)) + ", 1)");
  // The spaces around the name must be trimmed before comparing, or back.png would be removed.
  exec(
      R"(INSERT INTO article_layouts (article_id, layouts_json) VALUES (-1, '{"bg_image":"  back.png "}'))");
  // The linked PNG keeps its original and its _large variant but not a .jpg, which doesn't fit
  // format code 2. With a NULL format, both the .png and the variant are kept. BACK.png differs
  // from the background in case and is removed, so the test needs a file system that tells the two
  // apart.
  for (const std::string& name :
       std::vector<std::string>{linked + "_large.webp", linked + ".jpg", "0123456789abcdef.png",
                                "0123456789abcdef_small.webp", "back.png", "BACK.png", "stray.txt"})
    write_file(media_folder() / name, "x");
  // The cleanup doesn't descend: the folder and its file stay though nothing refers to them.
  write_file(media_folder() / "sub" / "inner.png", "x");
  const Answer answer = call("cleanup_unused_media_files_api", R"({"projectName":"site"})");
  ASSERT_TRUE(answer.ok) << answer.error();
  std::vector<std::string> removed;
  const json::Value names = answer.value();
  for (const json::Value& name : names.as_array()) removed.push_back(name.as_string());
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected_removed = {"BACK.png", linked + ".jpg", "stray.txt",
                                               unlinked + ".png"};
  std::sort(expected_removed.begin(), expected_removed.end());
  EXPECT_EQ(removed, expected_removed);
  std::vector<std::string> expected_kept = {"0123456789abcdef.png",
                                            "0123456789abcdef_small.webp",
                                            linked + ".png",
                                            linked + "_large.webp",
                                            "back.png",
                                            "sub"};
  std::sort(expected_kept.begin(), expected_kept.end());
  EXPECT_EQ(file_names(media_folder()), expected_kept);
  EXPECT_TRUE(fs::exists(media_folder() / "sub" / "inner.png"));
}

}  // namespace
}  // namespace quorvane::testing
