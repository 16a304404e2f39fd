// Importing images from a path, from the dialog and from pasted bytes: the
// stored file, the dictionary row, and that a later save finds the image.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "articles/articles_fixture.hpp"
#include "articles/media_import.hpp"
#include "files/chosen_files.hpp"
#include "imaging/encode.hpp"
#include "imaging/image.hpp"
#include "media/asset_names.hpp"

namespace quorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The helpers form two chains. not_dropped and outside put a source file on disk, and import_path,
// paste and paste_bytes turn it into one command call on the project "site". dictionary_row and
// media_files then read the two results of an import, the database row and the stored file, which
// the tests check separately because one can exist without the other.
class MediaImportTest : public ArticlesTest {
 protected:
  // A copy of a fixture outside the application folders, under another name,
  // that the user dropped onto the window (so it may be imported).
  fs::path outside(const std::string& fixture, const std::string& name) {
    const fs::path path = not_dropped(fixture, name);
    // This registration is the whole difference from not_dropped: without it an import by path of
    // the same file is answered with ERR_PATH_NOT_ALLOWED.
    files::remember_chosen_file(path);
    return path;
  }

  // The same, but never handed to the program.
  fs::path not_dropped(const std::string& fixture, const std::string& name) {
    const fs::path folder = home.root() / "pictures";
    fs::create_directories(folder);
    // Overwriting lets a test reuse a name for another fixture; without it copy_file throws when
    // the target exists.
    fs::copy_file(fixture_image(fixture), folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
  }

  // The arguments are spliced in as raw JSON right after the project name, so they must be empty
  // or begin with a comma, as in ,"srcPathOpt":null.
  Answer import(const std::string& arguments) {
    return call("add_media_asset_api", R"({"projectName":"site")" + arguments + "}");
  }

  Answer import_path(const fs::path& path) {
    // json_text adds the quotes and escapes the path, so a backslash or quote in it cannot break
    // the JSON around it.
    return import(R"(,"srcPathOpt":)" + json_text(path.string()));
  }

  Answer paste(const std::string& fixture, const std::string& ext) {
    return paste_bytes(read_file(fixture_image(fixture)), ext);
  }

  // Sends the bytes as a JSON array of numbers, so two bytes 0x47 0xFF become [71,255]. An empty
  // string gives [].
  Answer paste_bytes(const std::string& bytes, const std::string& ext) {
    std::string list = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) list += ',';
      // Plain char may be signed: without the cast the byte 0xFF would be written as -1 instead of
      // 255.
      list += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    list += ']';
    // The doubled braces are literal braces to fmt. The list goes in unquoted because it is
    // already JSON, while the extension is escaped as a string.
    return call(
        "add_pasted_media_asset_api",
        fmt::format(R"({{"projectName":"site","imageBytes":{},"ext":{}}})", list, json_text(ext)));
  }

  // The first 3,000 bytes of a photo with detail everywhere: its header reads,
  // its pixels stop far from their end.
  static std::string cut_off_jpeg() {
    imaging::Image image{320, 240, imaging::PixelLayout::rgb8, {}};
    image.pixels.resize(image.row_bytes() * image.height);
    // Samples jump from one to the next (0, 221, 187 for i = 0, 1, 2 after the cast to a byte),
    // which JPEG compresses badly. That keeps the encoded file long enough to be cut well before
    // its end.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    const auto jpeg = imaging::encode_jpeg(image, 90);
    // An encoder failure or a file of 6,000 bytes or less gives an empty string, so a returned cut
    // has lost more than half of its file. Callers that write a fixed length must check the size
    // first.
    if (!jpeg || jpeg->size() <= 6000) return {};
    return std::string(reinterpret_cast<const char*>(jpeg->data()), 3000);
  }

  // Answers the row as compact JSON whose keys stand in alphabetical order, not in the order of
  // the SELECT; expected texts must follow that. With no row for the hash, at(0) throws and the
  // test fails.
  std::string dictionary_row(const std::string& hash) {
    return rows(
               "SELECT id, target_width, target_format, file_size, original_filename FROM "
               "assets_dictionary WHERE asset_hash = '" +
               hash + "'")
        .at(0);
  }

  // Paths are relative to the project folder and sorted, since a directory is walked in no fixed
  // order. The iterator throws if "assets" does not exist, so call this after something was
  // stored.
  std::vector<fs::path> media_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(project_folder("site") / "assets"))
      if (entry.is_regular_file())
        files.push_back(entry.path().lexically_relative(project_folder("site")));
    std::ranges::sort(files);
    return files;
  }
};

// The hash comes from the bytes, not from the name, so a second import meets the first one's row.
// The id has to survive because project_assets rows point to it through asset_id.
TEST_F(MediaImportTest, TheSamePictureTwiceGivesOneFileAndOneRowThatKeepsItsId) {
  const std::string hash = media::compute_file_asset_hash(fixture_image("photo.png")).value();
  const Answer first = import_path(outside("photo.png", "Holiday.PNG"));
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, json_text(hash));
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(fixture_image("photo.png")));
  EXPECT_EQ(dictionary_row(hash),
            fmt::format(R"({{"file_size":{},"id":1,"original_filename":"Holiday.PNG",)"
                        R"("target_format":2,"target_width":128}})",
                        size));

  // Same bytes under a new name: the row keeps id 1 and takes over "again.png", and no second file
  // appears.
  const Answer second = import_path(outside("photo.png", "again.png"));
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(second.json, first.json);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM assets_dictionary"), 1);
  EXPECT_THAT(dictionary_row(hash), HasSubstr(R"("id":1,"original_filename":"again.png")"));
  EXPECT_THAT(media_files(), ElementsAre(fs::path("assets/media") / (hash + ".png")));
}

TEST_F(MediaImportTest, ImportedAndPastedImagesAreFoundAgainByTheSave) {
  // A .jpeg, a .PNG and a pasted image/png land under the extension their
  // format code names, which is the name the save resolves.
  const Answer jpeg = import_path(outside("baseline.jpg", "photo.jpeg"));
  const Answer png = import_path(outside("rgba.png", "Shot.PNG"));
  const Answer pasted = paste("rgb.png", "png");
  for (const Answer* answer : {&jpeg, &png, &pasted}) ASSERT_TRUE(answer->ok) << answer->json;
  // The answer of an import is a JSON string holding the hash, so it is parsed to lose its quotes
  // before it is used in file names.
  const std::string jpeg_hash = jpeg.value().as_string();
  const std::string png_hash = png.value().as_string();
  const std::string pasted_hash = pasted.value().as_string();
  EXPECT_TRUE(fs::exists(media_folder() / (jpeg_hash + ".jpg")));
  EXPECT_TRUE(fs::exists(media_folder() / (png_hash + ".png")));
  EXPECT_TRUE(fs::exists(media_folder() / (pasted_hash + ".png")));
  EXPECT_THAT(dictionary_row(pasted_hash),
              HasSubstr(fmt::format(R"("original_filename":"pasted_{}.png")", pasted_hash)));

  const std::string content = fmt::format(R"(<img data-hash="{}"><img data-hash="{}">)"
                                          R"(<img data-hash="{}">)",
                                          jpeg_hash, png_hash, pasted_hash);
  const Answer saved =
      call("save_article_and_assets_api",
           R"({"projectName":"site","article":{"id":1,"content":)" + json_text(content) + "}}");
  ASSERT_TRUE(saved.ok) << saved.json;
  // Success alone is not taken as proof that the images were found, so the answer must also be
  // free of the text for an unresolved one.
  EXPECT_THAT(saved.json, ::testing::Not(HasSubstr("Failed to resolve")));
  // A variant in the build folder shows that the save opened the stored original, which it can do
  // only if the import chose the name the save looks for.
  for (const auto& hash : {jpeg_hash, png_hash, pasted_hash}) {
    EXPECT_TRUE(fs::exists(variant_folder() / media::variant_asset_file_name(hash, 4))) << hash;
  }
}

TEST_F(MediaImportTest, ExtensionsAndTheirFormatCodes) {
  struct Case {
    const char* name;
    // The extension comes from the source's name, not its content: photo.png imported as b.JPG is
    // stored as .jpg with code 3. A name without an extension, or with just a leading dot, counts
    // as png, and an unknown one such as bmp is stored as .bin with code 0.
    const char* stored_extension;
    int format;
    int width;
  } cases[] = {
      {"a.webp", "webp", 1, 128}, {"b.JPG", "jpg", 3, 128}, {"noextension", "png", 2, 128},
      {".hidden", "png", 2, 128}, {"c.bmp", "bin", 0, 128}, {"d.svg", "svg", 5, 0},
  };
  for (const auto& c : cases) {
    const std::string fixture = std::string(c.name) == "d.svg" ? "image.svg" : "photo.png";
    // The names are wrapped in std::string because comparing two const char pointers with == would
    // compare addresses, not text.
    const std::string source = std::string(c.name) == "a.webp" ? "lossy.webp" : fixture;
    const Answer answer = import_path(outside(source, c.name));
    ASSERT_TRUE(answer.ok) << c.name << answer.json;
    const std::string hash = answer.value().as_string();
    EXPECT_TRUE(fs::exists(media_folder() / (hash + "." + c.stored_extension))) << c.name;
    // Four of the cases share the bytes of photo.png and so one hash and one row. Each import must
    // therefore replace the format code the previous one left, from 3 to 2 and then to 0.
    EXPECT_THAT(dictionary_row(hash), HasSubstr(fmt::format(R"("target_format":{},)", c.format)))
        << c.name;
    if (c.width == 0) {
      // target_width is the last key of the row, so the closing brace in the pattern makes sure
      // that the whole value is 0.
      EXPECT_THAT(dictionary_row(hash), HasSubstr(R"("target_width":0})")) << c.name;
    }
  }
  // The function takes the subtype of a MIME type as well as a file extension, ignores case, and
  // answers 0 for what it does not know.
  EXPECT_EQ(quorvane::articles::import_format_code("svg+xml"), 5);
  EXPECT_EQ(quorvane::articles::import_format_code("PNG"), 2);
  EXPECT_EQ(quorvane::articles::import_format_code("tiff"), 0);
}

TEST_F(MediaImportTest, TheDialogOpensForEveryWayOfNamingNoPath) {
  for (const char* arguments : {"", R"(,"srcPathOpt":null)", R"(,"srcPathOpt":"dialog")",
                                R"(,"srcPathOpt":"")", R"(,"srcPathOpt":"  \t")"}) {
    // No file has been set for the headless dialog yet, so it answers as if the user had
    // cancelled. The error shows that the dialog was reached and that blank text was not tried as
    // a path.
    const Answer cancelled = import(arguments);
    ASSERT_FALSE(cancelled.ok) << arguments;
    EXPECT_EQ(cancelled.error(), "No file selected") << arguments;
  }
  // One request for each of the five spellings: a cancelled dialog is neither skipped nor opened
  // again.
  const auto requests = application->pick_file_requests();
  ASSERT_EQ(requests.size(), 5u);
  ASSERT_EQ(requests[0].size(), 1u);
  EXPECT_EQ(requests[0][0].name, "Image Files");
  EXPECT_THAT(requests[0][0].extensions,
              ElementsAre("png", "jpg", "jpeg", "webp", "gif", "avif", "svg"));

  // The file is deliberately not registered by the test: choosing it in the dialog is itself the
  // hand-over that allows the import.
  application->set_picked_file(not_dropped("photo.png", "picked.png").string());
  const Answer picked = import(R"(,"srcPathOpt":"dialog","subDirOpt":"thumbnails")");
  ASSERT_TRUE(picked.ok) << picked.json;
  EXPECT_TRUE(fs::exists(project_folder("site") / "assets" / "thumbnails" /
                         (picked.value().as_string() + ".png")));
}

TEST_F(MediaImportTest, RefusedSourcesFoldersAndExtensionsWriteNothing) {
  // The photo is a valid image and was handed over, so the folder cases below can fail for nothing
  // but their subDirOpt.
  const fs::path photo = outside("photo.png", "photo.png");
  struct Case {
    std::string arguments;
    std::string error_start;
  } cases[] = {
      {R"(,"srcPathOpt":)" + json_text((home.root() / "missing.png").string()),
       "ERR_SOURCE_NOT_FOUND: " + (home.root() / "missing.png").string()},
      {R"(,"srcPathOpt":)" + json_text(home.root().string()),
       "ERR_SOURCE_NOT_FOUND: " + home.root().string()},
      {R"(,"subDirOpt":"../../x","srcPathOpt":)" + json_text(photo.string()),
       "ERR_INVALID_SUB_DIR"},
      {R"(,"subDirOpt":"..\\..\\x","srcPathOpt":)" + json_text(photo.string()),
       "ERR_INVALID_SUB_DIR"},
      {R"(,"subDirOpt":"media/../../x","srcPathOpt":)" + json_text(photo.string()),
       "ERR_INVALID_SUB_DIR"},
      {R"(,"subDirOpt":"/tmp","srcPathOpt":)" + json_text(photo.string()), "ERR_INVALID_SUB_DIR"},
      {R"(,"subDirOpt":"C:\\x","srcPathOpt":)" + json_text(photo.string()), "ERR_INVALID_SUB_DIR"},
  };
  // The missing file and the directory were never handed over, yet they are answered as not found:
  // that check comes before the one for permission. The folder cases cover both slash directions,
  // a climb hidden behind a valid first part, an absolute path and a drive letter.
  for (const auto& c : cases) {
    const Answer answer = import(c.arguments);
    ASSERT_FALSE(answer.ok) << c.arguments;
    EXPECT_THAT(answer.error(), StartsWith(c.error_start)) << c.arguments;
  }
  // The extension becomes part of the stored file name, so a slash, a backslash or a colon in it
  // is refused.
  for (const char* ext : {"png/../../x", "a\\b", "c:d"}) {
    const Answer answer = paste("photo.png", ext);
    ASSERT_FALSE(answer.ok) << ext;
    EXPECT_THAT(answer.error(), StartsWith("ERR_INVALID_EXTENSION")) << ext;
  }
  // Not even the "assets" folder exists, so the checks run before any folder is created.
  EXPECT_FALSE(fs::exists(project_folder("site") / "assets"));
  EXPECT_FALSE(fs::exists(home.root() / "x"));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM assets_dictionary"), 0);
}

// Only files the user handed over, or files already in the application folders,
// are imported, and only when they hold an image: otherwise any readable file
// could be copied into the media folder, where the file commands read it.
TEST_F(MediaImportTest, OnlyImagesTheUserHandedOverAreImported) {
  // Each source passes one check and fails the other: this text lies in an application folder, so
  // its place is accepted and its content is what stops it.
  const fs::path text_inside = home.roaming() / "notes.png";
  std::ofstream(text_inside) << "not an image";
  const fs::path text_dropped = home.root() / "pictures" / "passwd.png";
  fs::create_directories(text_dropped.parent_path());
  fs::copy_file("/etc/passwd", text_dropped);
  // Handing the text file over gets it past the path check, so the image check is what must refuse
  // it, even though its name ends in .png.
  files::remember_chosen_file(text_dropped);
  const fs::path never_dropped = not_dropped("photo.png", "private.png");
  struct Case {
    fs::path source;
    std::string error;
  } cases[] = {
      {"/etc/passwd", "ERR_PATH_NOT_ALLOWED: /etc/passwd"},
      {never_dropped, "ERR_PATH_NOT_ALLOWED: " + never_dropped.string()},
      {text_dropped, "ERR_NOT_AN_IMAGE: passwd.png"},
      {text_inside, "ERR_NOT_AN_IMAGE: notes.png"},
  };
  for (const auto& c : cases) {
    const Answer answer = import_path(c.source);
    ASSERT_FALSE(answer.ok) << c.source;
    // Whole texts are compared: a path refusal names the full path, while a content refusal gives
    // the file name alone.
    EXPECT_EQ(answer.error(), c.error) << c.source;
  }
  EXPECT_FALSE(fs::exists(media_folder()));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM assets_dictionary"), 0);

  // An image inside the application folders needs no hand-over.
  const fs::path inside = home.roaming() / "inside.png";
  fs::copy_file(fixture_image("rgb.png"), inside);
  const Answer imported = import_path(inside);
  ASSERT_TRUE(imported.ok) << imported.json;
}

// A photo cut off after its header reads as an image until its pixels are
// needed: it is refused when it is imported, naming the file, not at a later
// save of the post that holds it.
TEST_F(MediaImportTest, AnImageCutOffAfterItsHeaderIsRefusedWithItsName) {
  const std::string jpeg = cut_off_jpeg();
  // cut_off_jpeg answers an empty string on failure, and the write below takes a fixed 3,000
  // bytes, so a shorter string would be read past its end.
  ASSERT_EQ(jpeg.size(), 3000U);
  const fs::path folder = home.root() / "pictures";
  fs::create_directories(folder);
  const fs::path cut_jpeg = folder / "harbour.jpg";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before it is imported.
  std::ofstream(cut_jpeg, std::ios::binary).write(jpeg.data(), 3000);
  files::remember_chosen_file(cut_jpeg);
  const fs::path cut_png = outside("truncated.png", "cut.png");
  // JPEG and PNG go through different decoders, so the refusal is checked for both.
  for (const fs::path& source : {cut_jpeg, cut_png}) {
    const Answer answer = import_path(source);
    ASSERT_FALSE(answer.ok) << source;
    EXPECT_THAT(answer.error(),
                StartsWith("ERR_IMAGE_DAMAGED: " + source.filename().string() + ": "))
        << source;
  }
  // libjpeg reports a premature end as a warning and can go on with filler data, so the import has
  // to treat that warning as a failure. Its wording is kept after the code and the file name.
  EXPECT_THAT(import_path(cut_jpeg).error(), HasSubstr("Premature end of JPEG file"));
  EXPECT_FALSE(fs::exists(media_folder()));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM assets_dictionary"), 0);
}

// A paste meets the import's checks: bytes that are no image, or a picture cut
// off after its header, are refused under the name the paste would have been
// recorded under, and nothing of them is written; a GIF, kept as it is, needs
// only its signature.
TEST_F(MediaImportTest, APastedImageIsCheckedAsAnImportedOneIs) {
  struct Case {
    std::string bytes;
    std::string ext;
    std::string error_start;
  } cases[] = {
      {"\x01\x02\x03", "PNG", "ERR_NOT_AN_IMAGE: pasted_"},
      {"Shopping: bread, milk\n", "png", "ERR_NOT_AN_IMAGE: pasted_"},
      {cut_off_jpeg(), "jpg", "ERR_IMAGE_DAMAGED: pasted_"},
      {read_file(fixture_image("truncated.png")), "png", "ERR_IMAGE_DAMAGED: pasted_"},
  };
  for (const auto& c : cases) {
    const Answer answer = paste_bytes(c.bytes, c.ext);
    ASSERT_FALSE(answer.ok) << c.error_start << c.ext;
    EXPECT_THAT(answer.error(), StartsWith(c.error_start)) << answer.error();
    // The name is built from the hash of the refused bytes and the extension exactly as sent, so
    // the first case ends in ".PNG", not ".png".
    const std::string name =
        fmt::format("pasted_{}.{}", media::compute_asset_hash(std::string_view(c.bytes)), c.ext);
    EXPECT_THAT(answer.error(), HasSubstr(name)) << answer.error();
  }
  EXPECT_THAT(paste_bytes(cut_off_jpeg(), "jpg").error(), HasSubstr("Premature end of JPEG file"));
  EXPECT_FALSE(fs::exists(media_folder()));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM assets_dictionary"), 0);

  // The length is given because the data holds zero bytes: built from the literal alone, the
  // string would end after 7 of its 10 bytes.
  const Answer gif = paste_bytes(std::string("GIF89a\x01\x00\x01\x00", 10), "gif");
  ASSERT_TRUE(gif.ok) << gif.json;
  EXPECT_TRUE(fs::exists(media_folder() / (gif.value().as_string() + ".gif")));
  // Out-of-range bytes are refused before anything runs.
  EXPECT_FALSE(
      call("add_pasted_media_asset_api", R"({"projectName":"site","imageBytes":[256],"ext":"png"})")
          .ok);
}

TEST_F(MediaImportTest, AFailedDictionaryWriteIsAFailureAndTheFileStays) {
  // The trigger lets the import run normally up to its dictionary row and then makes SQLite refuse
  // the insert with a known text, which must reach the answer after the code.
  ASSERT_TRUE(
      db.execute("CREATE TRIGGER refuse BEFORE INSERT ON assets_dictionary BEGIN SELECT "
                 "RAISE(ABORT, 'dictionary is closed'); END"));
  const Answer imported = import_path(outside("photo.png", "photo.png"));
  ASSERT_FALSE(imported.ok);
  EXPECT_EQ(imported.error(), "ERR_MEDIA_NOT_STORED: dictionary is closed");
  const Answer pasted = paste("rgb.png", "png");
  ASSERT_FALSE(pasted.ok);
  EXPECT_EQ(pasted.error(), "ERR_MEDIA_NOT_STORED: dictionary is closed");
  // Both files are still there although their rows were refused: the file is written before the
  // row and is not removed when the row fails.
  EXPECT_EQ(media_files().size(), 2u);

  // Without a database the file is stored and the not-found text answered.
  const Answer missing =
      call("add_pasted_media_asset_api",
           R"({"projectName":"other","imageBytes":[71,73,70,56,57,97,1,0,1,0],"ext":"gif"})");
  ASSERT_FALSE(missing.ok);
  EXPECT_THAT(missing.error(), StartsWith("ERR_MEDIA_NOT_STORED: Database file not found at: "));
  EXPECT_EQ(
      fs::directory_iterator(project_folder("other") / "assets" / "media")->path().extension(),
      ".gif");
}

// A file where the media folder belongs: nothing can be written, and both
// ways in say so under the same code, with the file system's words kept.
TEST_F(MediaImportTest, AMediaFolderThatCannotBeMadeIsAFailureUnderItsCode) {
  fs::create_directories(project_folder("site") / "assets");
  // An ordinary file now holds the name of the media folder, so creating the folder fails whatever
  // rights the test runs with.
  std::ofstream(project_folder("site") / "assets" / "media") << "in the way";
  // Both calls finish before the loop body runs, as the braced list is built first, so the second
  // meets the same blocked folder as the first.
  for (const Answer& answer :
       {import_path(outside("photo.png", "photo.png")), paste("rgb.png", "png")}) {
    ASSERT_FALSE(answer.ok);
    EXPECT_THAT(answer.error(), StartsWith("ERR_MEDIA_NOT_STORED: ")) << answer.error();
    EXPECT_THAT(answer.error(), HasSubstr("os error")) << answer.error();
  }
  // The row is written after the file, so a file that could not be stored leaves no row pointing
  // to nothing.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM assets_dictionary"), 0);
}

}  // namespace
}  // namespace quorvane::testing
