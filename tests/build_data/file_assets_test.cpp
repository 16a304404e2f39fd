// File assets through their commands: the table and its listing, uploads to
// the build folder and to R2 (through the recording `npx`), and deletion.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "build_data/file_asset_fixture.hpp"
#include "file_assets/file_asset.hpp"
#include "files/chosen_files.hpp"
#include "media/asset_names.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// The extension is the text after the last dot, in lower case. A name without one, or with nothing
// before its only dot, gets "bin", so "README" and ".env" agree. A name that ends in a dot gets an
// empty extension, and unknown or empty extensions go to "others".
TEST(FileAssetNames, CategoryAndExtensionRules) {
  struct Case {
    const char* file_name;
    const char* extension;
    const char* category;
  };
  const Case cases[] = {
      {"song.mp3", "mp3", "audio"},
      {"SONG.MP3", "mp3", "audio"},
      {"x.Mp3", "mp3", "audio"},
      {"clip.webm", "webm", "video"},
      {"Report.PDF", "pdf", "documents"},
      {"archive.tar.gz", "gz", "documents"},
      {"photo.jpeg", "jpeg", "others"},
      {"photo.png", "png", "others"},
      {"README", "bin", "others"},
      {".env", "bin", "others"},
      {"notes.", "", "others"},
      {"a.b.DOCX", "docx", "documents"},
      // Full case mapping: the Kelvin sign lower-cases to an ASCII k.
      {"movie.\u212AV", "kv", "others"},
      {"movie.M\u212AV", "mkv", "video"},
      {"..", "bin", "others"},
  };
  for (const auto& test : cases) {
    const std::string extension = file_assets::recorded_extension(test.file_name);
    EXPECT_EQ(extension, test.extension) << test.file_name;
    EXPECT_EQ(file_assets::file_asset_category(extension), test.category) << test.file_name;
  }
  EXPECT_EQ(file_assets::file_asset_category(""), "others");
  // The category ignores case by itself, so it does not depend on the caller having lower-cased
  // the extension.
  EXPECT_EQ(file_assets::file_asset_category("GZ"), "documents");
}

// Puts rows into the table directly, so filters and order can be tested without uploading files.
class FileAssetTableTest : public FileAssetTest {
 protected:
  // The table must exist already. Size and creation time are the same in each row, so the order of
  // a listing cannot come from the time alone.
  void insert_row(std::int64_t project_id, const std::string& category,
                  const std::string& hash = "0123456789abcdef") {
    auto insert = project_connection()
                      .prepare(
                          "INSERT INTO file_assets (project_id, file_hash, original_name, "
                          "extension, category, storage_type, file_size, created_at) VALUES (?1, "
                          "?2, 'n', 'e', ?3, 'local', 1, 2)")
                      .value();
    ASSERT_TRUE(insert.bind_all(project_id, hash, category));
    ASSERT_TRUE(insert.run());
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
  std::vector<std::string> listed_categories(const std::string& category_json) {
    Answer answer = list(category_json);
    EXPECT_TRUE(answer.ok) << answer.json;
    std::vector<std::string> categories;
    for (const auto& row : answer.value().as_array()) {
      categories.push_back(row.find("category")->as_string());
    }
    return categories;
  }
};

// Reading creates a missing table, so a project without file assets lists as empty instead of
// failing. The index comes only with the initialize command.
TEST_F(FileAssetTableTest, ListingCreatesTheTableWithoutItsIndex) {
  Answer answer = list();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[]");
  EXPECT_EQ(
      scalar(project_connection(), "SELECT count(*) FROM sqlite_master WHERE name = 'file_assets'"),
      1);
  EXPECT_EQ(scalar(project_connection(),
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                   "'idx_file_assets_project_cat'"),
            0);

  // The second round shows that initializing again is harmless when table and index are already
  // there.
  for (int round = 0; round < 2; ++round) {
    answer = call_command("initialize_file_assets_db_api", R"({"projectName":"fixture"})");
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
  }
  EXPECT_EQ(scalar(project_connection(),
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                   "'idx_file_assets_project_cat'"),
            1);
  // SQLite keeps the text of the statement that made the table, so the spacing counts too: a
  // reformatted statement fails here even if the columns are the same.
  EXPECT_EQ(text(project_connection(), "SELECT sql FROM sqlite_master WHERE name = 'file_assets'"),
            "CREATE TABLE file_assets (\n"
            "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "            project_id INTEGER NOT NULL,\n"
            "            file_hash TEXT NOT NULL,\n"
            "            original_name TEXT NOT NULL,\n"
            "            extension TEXT NOT NULL,\n"
            "            category TEXT NOT NULL,\n"
            "            storage_type TEXT NOT NULL DEFAULT 'r2',\n"
            "            file_size INTEGER NOT NULL,\n"
            "            created_at INTEGER NOT NULL\n"
            "        )");
}

TEST_F(FileAssetTableTest, CategoryFilterNewestFirstAndOnlyTheProjectsRows) {
  // This first listing creates the table that insert_row() needs.
  ASSERT_TRUE(list().ok);
  insert_row(42, "audio");
  insert_row(42, "video");
  insert_row(42, "audio", "fedcba9876543210");
  // Row 4 belongs to another project. It would come first in a listing that forgot to filter by
  // project.
  insert_row(7, "audio");

  struct Case {
    const char* category_json;
    std::vector<std::string> expected;
  };
  // Rows 3, 2 and 1 in that order. The list reads the same backwards, so it cannot prove the
  // order; the hash check after the loop does.
  const std::vector<std::string> everything = {"audio", "video", "audio"};
  // Blank text means no filter, and so does exactly "all". Other text is trimmed and compared with
  // case, so " audio " matches while "Audio" does not. The test for "all" comes before trimming,
  // which is why " all " finds nothing.
  const Case cases[] = {
      {"null", everything},
      {R"("")", everything},
      {R"("  \t ")", everything},
      {R"("all")", everything},
      {R"(" audio ")", {"audio", "audio"}},
      {R"("video")", {"video"}},
      {R"("ALL")", {}},
      {R"(" all ")", {}},
      {R"("Audio")", {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(listed_categories(test.category_json), test.expected) << test.category_json;
  }
  Answer answer = list("null");
  const json::Value rows = answer.value();
  EXPECT_EQ(rows.as_array().front().find("file_hash")->as_string(), "fedcba9876543210")
      << "the later row first";
  // The listing ends with the oldest row, whose id is 1. The text is compared directly because
  // parsing would hide a change in the order of the fields.
  EXPECT_TRUE(answer.json.ends_with(
      R"({"id":1,"project_id":42,"file_hash":"0123456789abcdef","original_name":"n",)"
      R"("extension":"e","category":"audio","storage_type":"local","file_size":1,)"
      R"("created_at":2}])"))
      << "fields in declaration order: " << answer.json;
  EXPECT_EQ(list("null", 99).json, "[]");
}

TEST_F(FileAssetTableTest, ATableFromBeforeTheStorageTypeReadsAsR2) {
  // The older table has no storage_type column. Such rows must still list, with the same value
  // that the current table uses as its default.
  ASSERT_TRUE(project_connection().execute(
      "CREATE TABLE file_assets (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT "
      "NULL, file_hash TEXT NOT NULL, original_name TEXT NOT NULL, extension TEXT NOT NULL, "
      "category TEXT NOT NULL, file_size INTEGER NOT NULL, created_at INTEGER NOT NULL);"
      "INSERT INTO file_assets (project_id, file_hash, original_name, extension, category, "
      "file_size, created_at) VALUES (42, '0123456789abcdef', 'a.pdf', 'pdf', 'documents', 3, 4)"));
  Answer answer = list();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.value().as_array().at(0).find("storage_type")->as_string(), "r2");
}

TEST_F(FileAssetTableTest, AMissingDatabaseIsNeverCreated) {
  // On POSIX this removes only the name, although the fixture still has the file open. The path is
  // free again, so a command that created a database there would be caught at the end.
  fs::remove(project_db("fixture"));
  for (const char* command : {"get_file_assets_api", "initialize_file_assets_db_api"}) {
    // One set of arguments serves both commands; initialize needs only the project name.
    Answer answer =
        call_command(command, R"({"projectName":"fixture","projectId":42,"category":null})");
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.error(), "Database file not found at: " + project_db("fixture").string());
  }
  EXPECT_FALSE(fs::exists(project_db("fixture")));
}

// ---- uploads and deletions in the build folder ----

TEST_F(FileAssetTest, LocalUploadStoresTheCopyAndDeletionRemovesItWithAllRows) {
  const std::string content = "%PDF-1.4 a small report";
  const fs::path source = source_file("Report.PDF", content);
  // The stored name is built from the hash of the content, so the expected path can be worked out
  // without asking the command.
  const std::string hash = media::compute_asset_hash(content);

  Answer first = upload(quoted(source));
  ASSERT_TRUE(first.ok) << first.json;
  const json::Value row = first.value();
  EXPECT_EQ(row.find("project_id")->as_number().as_i64(), 42);
  EXPECT_EQ(row.find("file_hash")->as_string(), hash);
  EXPECT_EQ(row.find("original_name")->as_string(), "Report.PDF");
  EXPECT_EQ(row.find("extension")->as_string(), "pdf");
  EXPECT_EQ(row.find("category")->as_string(), "documents");
  EXPECT_EQ(row.find("storage_type")->as_string(), "local");
  EXPECT_EQ(row.find("file_size")->as_number().as_i64(), static_cast<std::int64_t>(content.size()));
  // The time is in seconds since the Unix epoch; the margin of 5 allows for a slow run.
  EXPECT_NEAR(static_cast<double>(*row.find("created_at")->as_number().as_i64()),
              static_cast<double>(std::time(nullptr)), 5);
  // The copy is found by category, hash and recorded extension. The original name is kept only in
  // the row.
  const fs::path stored = build_folder() / "files" / "documents" / (hash + ".pdf");
  std::ifstream in(stored, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_EQ(std::distance(fs::directory_iterator(stored.parent_path()), {}), 1)
      << "no temporary file stays behind";

  ASSERT_TRUE(upload(quoted(source)).ok) << "the same file again";
  // Equal bytes with an equal extension lead to the same path, so the second upload adds a row but
  // no second file.
  EXPECT_EQ(list().value().as_array().size(), 2u);
  EXPECT_TRUE(npx_runs().empty()) << "a local copy needs no tool";

  ::testing::internal::CaptureStdout();
  // Both rows point to the one file just removed, so a single deletion has to take both; the
  // printed count of 2 confirms it.
  Answer removed = remove(hash, "pdf", "documents");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(removed.json, "null");
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_EQ(list().json, "[]");
  // Compares the whole output, which also fixes the order: the file is deleted first and the rows
  // after it.
  EXPECT_EQ(printed,
            "[FILE_ASSET_DELETE_LOG] Starting deletion of file asset. Project: fixture, Hash: " +
                hash + ", Ext: pdf, Category: documents\n" +
                "[FILE_ASSET_DELETE_LOG] Storage type: local, Filename: " + hash + ".pdf\n" +
                "[FILE_ASSET_DELETE_LOG] Deleting local file at: " + stored.string() + "\n" +
                "[FILE_ASSET_DELETE_LOG] Deleted 2 record(s) from DB.\n");

  // Registered again and its copy lost meanwhile: the rows still go.
  ASSERT_TRUE(upload(quoted(source)).ok);
  fs::remove(stored);
  ::testing::internal::CaptureStdout();
  removed = remove(hash, "pdf", "documents");
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(list().json, "[]");

  // A copy that cannot be removed keeps its rows, so the deletion can be retried.
  ASSERT_TRUE(upload(quoted(source)).ok);
  fs::remove(stored);
  // Puts a directory with content where the file was. A plain remove fails on a directory that is
  // not empty, which gives a failure that does not depend on file permissions.
  fs::create_directories(stored / "in-the-way");
  ::testing::internal::CaptureStdout();
  removed = remove(hash, "pdf", "documents");
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(removed.ok);
  EXPECT_TRUE(removed.error().starts_with("Failed to delete local file: ")) << removed.error();
  // One row, from the latest upload: the earlier ones went with the deletions above.
  EXPECT_EQ(list().value().as_array().size(), 1u);
}

// The same bytes uploaded under two names are two stored copies, each with its
// own rows and place; deleting one leaves the other listed and in place, so a
// page that links to it keeps its file.
TEST_F(FileAssetTest, DeletingOneCopyLeavesACopyOfTheSameBytesUnderAnotherName) {
  const std::string content = "the same bytes";
  const std::string hash = media::compute_asset_hash(content);
  // The first copy goes to the bucket and the next two, after the setting changes, to the build
  // folder. A row keeps the storage type of its own upload, whatever the project uses later.
  store_in_r2();
  ASSERT_TRUE(upload(quoted(source_file("notes.pdf", content))).ok);
  ASSERT_TRUE(config::save_project_storage_config("fixture", "local", "kv"));
  // The name has no extension, so the copy is stored as ".bin" under "others".
  ASSERT_TRUE(upload(quoted(source_file("NOTES", content))).ok);
  ASSERT_TRUE(upload(quoted(source_file("notes.mp3", content))).ok);
  const fs::path without_extension = build_folder() / "files" / "others" / (hash + ".bin");
  const fs::path audio = build_folder() / "files" / "audio" / (hash + ".mp3");
  // The one run is the upload of "notes.pdf". The same count after the deletion shows that the
  // bucket was left alone.
  ASSERT_EQ(npx_runs().size(), 1u);

  ::testing::internal::CaptureStdout();
  Answer removed = remove(hash, "bin", "others");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_NE(printed.find("Storage type: local, Filename: " + hash + ".bin\n"), std::string::npos)
      << "the type is the copy's own, not that of the first row of the hash: " << printed;
  EXPECT_NE(printed.find("Deleted 1 record(s) from DB."), std::string::npos) << printed;
  EXPECT_EQ(npx_runs().size(), 1u) << "nothing is deleted from the bucket";
  EXPECT_FALSE(fs::exists(without_extension));
  EXPECT_TRUE(fs::exists(audio));

  // A set, because only which copies remain matters here and not their order.
  std::set<std::string> listed;
  const json::Value rows = list().value();
  for (const auto& row : rows.as_array())
    listed.insert(row.find("original_name")->as_string() + " " +
                  row.find("storage_type")->as_string());
  EXPECT_EQ(listed, (std::set<std::string>{"notes.pdf r2", "notes.mp3 local"}));
}

TEST_F(FileAssetTest, TheLocalLimitIsTwentyFiveMebibytesInclusive) {
  const fs::path at_limit = source_file("at-limit.zip", "");
  // 25 * 1024 * 1024 = 26,214,400 bytes, the largest size accepted. resize_file() fills the file
  // with zeros, so no large content has to be written.
  fs::resize_file(at_limit, 26'214'400);
  const fs::path over_limit = source_file("over-limit.zip", "");
  // One byte above the limit.
  fs::resize_file(over_limit, 26'214'401);

  // Tried before the accepted file, because that upload creates the build folder whose absence is
  // checked here.
  Answer refused = upload(quoted(over_limit));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "File size exceeds the 25MB limit for Workers static assets.");
  EXPECT_FALSE(fs::exists(build_folder())) << "nothing made for a refused file";

  Answer accepted = upload(quoted(at_limit));
  ASSERT_TRUE(accepted.ok) << accepted.json;
  EXPECT_EQ(accepted.value().find("file_size")->as_number().as_i64(), 26'214'400);
  EXPECT_EQ(fs::file_size(build_folder() / "files" / "documents" /
                          (accepted.value().find("file_hash")->as_string() + ".zip")),
            26'214'400u);
}

TEST_F(FileAssetTest, WhichPathIsUploaded) {
  const fs::path source = source_file("song.mp3", "la la");
  const fs::path outside = home.root() / "outside.mp3";
  std::ofstream(outside) << "private";
  struct Case {
    std::string path_json;
    std::string error;
  };
  // A path is taken literally, so the leading space makes it a different, missing file, while text
  // of nothing but blanks counts as no choice. A folder and a device are reported as not found; an
  // existing file outside the allowed folders gets its own error. With no file picked in the
  // headless application, "dialog" ends like a cancelled choice.
  const Case cases[] = {
      {quoted(" " + source.string()), "File not found on local disk."},
      {quoted(source.parent_path()), "File not found on local disk."},
      {quoted(source.string() + ".missing"), "File not found on local disk."},
      {quoted("/dev/null"), "File not found on local disk."},
      {"null", "No file selected."},
      {R"("dialog")", "No file selected."},
      {R"(" \t ")", "No file selected."},
      {quoted(outside), "ERR_PATH_NOT_ALLOWED: " + outside.string()},
  };
  for (const auto& test : cases) {
    Answer answer = upload(test.path_json);
    EXPECT_FALSE(answer.ok) << test.path_json;
    EXPECT_EQ(answer.error(), test.error) << test.path_json;
  }
  // None of the refused paths left a row behind.
  EXPECT_EQ(list().json, "[]");

  // The dialog's choice is used, and a file picked there may come from anywhere.
  auto application = std::make_shared<HeadlessApplication>();
  // The same path was refused above when the interface named it; coming from the dialog it is
  // accepted.
  application->set_picked_file(outside.string());
  Answer picked = upload(R"("dialog")", application);
  ASSERT_TRUE(picked.ok) << picked.json;
  EXPECT_EQ(picked.value().find("original_name")->as_string(), "outside.mp3");
  EXPECT_EQ(application->pick_file_requests().size(), 1u);

  // The application is the one from the upload above, so its count of dialogs must stay at 1.
  Answer bad_name =
      call_command("upload_file_asset_to_r2_api",
                   R"({"projectName":"../x","projectId":1,"srcPathOpt":null})", application);
  EXPECT_FALSE(bad_name.ok);
  EXPECT_EQ(application->pick_file_requests().size(), 1u) << "refused before the dialog";
}

// A path the interface names is judged by where it really leads, so no link,
// pipe or device can have a file outside the folders published.
TEST_F(FileAssetTest, OnlyFilesInTheFoldersOrChosenByTheUserAreUploaded) {
  const fs::path inside = source_file("inside.txt", "in the folders");
  const fs::path incoming = inside.parent_path();
  const fs::path private_folder = home.root() / "private";
  fs::create_directories(private_folder);
  const fs::path outside = private_folder / "secret.txt";
  std::ofstream(outside) << "private";
  // The name lies in an allowed folder but the target does not. The next line does the same
  // through a linked folder, where the last part of the path is an ordinary file.
  fs::create_symlink(outside, incoming / "leak.txt");
  fs::create_directory_symlink(private_folder, incoming / "private");
  fs::create_symlink(home.root() / "gone.txt", incoming / "dangling.txt");
  // Opening a pipe for reading waits for a writer. There is none here, so the file type must be
  // checked before the path is opened, or the test would hang.
  ASSERT_EQ(::mkfifo((incoming / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(incoming / "pipe.txt", incoming / "to-pipe.txt");

  const std::string not_allowed = "ERR_PATH_NOT_ALLOWED: ";
  const std::string not_found = "File not found on local disk.";
  struct Case {
    fs::path path;
    std::string error;
  };
  // The error repeats the path as it was given and not where it leads. The path with ".." is
  // refused although it ends at a permitted file, and the dangling link counts as missing because
  // it has no target to judge.
  const Case refused[] = {
      {outside, not_allowed + outside.string()},
      {incoming / "leak.txt", not_allowed + (incoming / "leak.txt").string()},
      {incoming / "private/secret.txt", not_allowed + (incoming / "private/secret.txt").string()},
      {incoming / "../incoming/inside.txt",
       not_allowed + (incoming / "../incoming/inside.txt").string()},
      {incoming / "dangling.txt", not_found},
      {incoming / "pipe.txt", not_found},
      {incoming / "to-pipe.txt", not_found},
      {"/dev/zero", not_found},
  };
  for (const auto& test : refused) {
    Answer answer = upload(quoted(test.path));
    EXPECT_FALSE(answer.ok) << test.path;
    EXPECT_EQ(answer.error(), test.error) << test.path;
  }
  EXPECT_EQ(list().json, "[]");

  // A file the user chose may come from anywhere, also through a link to it;
  // its name is the one given.
  const fs::path chosen = private_folder / "chosen.txt";
  std::ofstream(chosen) << "chosen";
  // Only this file is remembered, not its folder. The link made next is accepted because it leads
  // to this file.
  files::remember_chosen_file(chosen);
  fs::create_symlink(chosen, incoming / "Shortcut.txt");
  for (const fs::path& path : {chosen, incoming / "Shortcut.txt", inside}) {
    Answer answer = upload(quoted(path));
    ASSERT_TRUE(answer.ok) << path << answer.json;
    // For the link this is "Shortcut.txt", the name given, and not "chosen.txt", the name of the
    // target.
    EXPECT_EQ(answer.value().find("original_name")->as_string(), path.filename().string());
    const fs::path stored = build_folder() / "files/documents" /
                            (answer.value().find("file_hash")->as_string() + ".txt");
    std::ifstream in(stored);
    // The first two paths lead to the same bytes, so they share one stored file; the content shows
    // that the link was followed.
    const std::string expected = path == inside ? "in the folders" : "chosen";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected) << path;
  }
}

// ---- R2 through the recording npx ----

TEST_F(FileAssetTest, R2UploadRunsWranglerWithItsArgumentsAccountAndNoInput) {
  // The account has to be selected first, because the project and its settings are then looked up
  // in that account's folder.
  select_account("acc1", "team-bucket");
  make_account_project("acc1");
  store_in_r2();
  const fs::path source = source_file("talk.MP3", "audio bytes");
  const std::string hash = media::compute_asset_hash(std::string("audio bytes"));

  Answer answer = upload(quoted(source));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.value().find("storage_type")->as_string(), "r2");
  EXPECT_EQ(answer.value().find("category")->as_string(), "audio");
  const auto runs = npx_runs();
  ASSERT_EQ(runs.size(), 1u);
  // The object key is project, "files", category, then hash and extension, with the bucket in
  // front. The content type follows the extension, which was lower-cased from "MP3". The exact
  // comparison also catches an added or reordered argument.
  EXPECT_EQ(
      argv_of(runs[0]),
      (std::vector<std::string>{
          "wrangler", "r2", "object", "put", "team-bucket/fixture/files/audio/" + hash + ".mp3",
          "--file=" + source.string(), "--content-type=audio/mpeg", "--remote"}));
  // The account does not appear among the arguments, so the record of the run has to show it.
  EXPECT_EQ(runs[0].find("account_id")->as_string(), "acc1");
  // With no input attached, a question from the tool cannot leave the command waiting for an
  // answer.
  EXPECT_TRUE(runs[0].find("stdin_null")->as_bool());
  EXPECT_FALSE(fs::exists(build_folder("acc1") / "files")) << "no local copy";

  ::testing::internal::CaptureStdout();
  Answer removed = remove(hash, "mp3", "audio");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(removed.ok) << removed.json;
  ASSERT_EQ(npx_runs().size(), 2u);
  // The deletion rebuilds the key from its arguments and must arrive at exactly the one used for
  // the upload, or the object would stay in the bucket.
  EXPECT_EQ(
      argv_of(npx_runs()[1]),
      (std::vector<std::string>{"wrangler", "r2", "object", "delete",
                                "team-bucket/fixture/files/audio/" + hash + ".mp3", "--remote"}));
  // The tool's status is printed before the rows are deleted, so they go only after the bucket has
  // answered.
  EXPECT_NE(printed.find("[FILE_ASSET_DELETE_LOG] Executing R2 object delete. Bucket: "
                         "team-bucket, Key: fixture/files/audio/" +
                         hash +
                         ".mp3\n[FILE_ASSET_DELETE_LOG] Wrangler Output Status: "
                         "ExitStatus(ExitStatus(0)), stdout: , stderr: \n"
                         "[FILE_ASSET_DELETE_LOG] Deleted 1 record(s) from DB.\n"),
            std::string::npos)
      << printed;
}

TEST_F(FileAssetTest, WithoutAnAccountTheDefaultBucketAndNoAccountVariable) {
  store_in_r2();
  const fs::path source = source_file("a.txt", "text");
  ASSERT_TRUE(upload(quoted(source)).ok);
  ASSERT_EQ(npx_runs().size(), 1u);
  // The null shows that the tool was given no account at all, which differs from an empty one.
  EXPECT_TRUE(npx_runs()[0].find("account_id")->is_null());
  // Argument 4 is the object path, after "wrangler r2 object put".
  EXPECT_TRUE(argv_of(npx_runs()[0])[4].starts_with("quorvane-assets/fixture/files/documents/"));
}

TEST_F(FileAssetTest, WranglerFailuresReachTheAnswerAndLeaveNoRow) {
  store_in_r2();
  const fs::path source = source_file("a.txt", "text");

  home.env().set("FAKE_NPX_EXIT", "1");
  // Blanks and colour codes around the message show what each command does with the tool's text.
  home.env().set("FAKE_NPX_STDERR", "  \x1b[31mno such bucket\x1b[0m\n");
  Answer answer = upload(quoted(source));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Direct R2 upload failed:   \x1b[31mno such bucket\x1b[0m\n")
      << "the tool's text, untrimmed";

  ::testing::internal::CaptureStdout();
  // The failed upload left no row and this hash was never stored, yet the project's R2 setting
  // still sends the deletion to the bucket.
  Answer removed = remove("0123456789abcdef", "txt", "documents");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(removed.ok);
  // Unlike the upload, the deletion trims the blanks at both ends; the colour codes stay in both.
  EXPECT_EQ(removed.error(), "R2 deletion failed: \x1b[31mno such bucket\x1b[0m");
  EXPECT_NE(printed.find("Wrangler Output Status: ExitStatus(ExitStatus(1))"), std::string::npos);
  // The search respects case, so the "Starting deletion" line does not match; only the line that
  // counts deleted rows would.
  EXPECT_EQ(printed.find("Deleted"), std::string::npos) << "the rows stay";

  // Neither place leads to an `npx`, so the program cannot be started at all. Error 2 is the
  // system's "no such file", reported apart from a tool that ran and failed.
  home.env().set("PATH", (home.root() / "empty").string());
  home.env().set("QUORVANE_NODE_BIN", (home.root() / "empty").string());
  answer = upload(quoted(source));
  EXPECT_EQ(answer.error(),
            "Failed to execute direct R2 upload: No such file or directory (os error 2)");
  // Covers both failed uploads: the one where the tool returned 1 and the one where it never
  // started.
  EXPECT_EQ(list().json, "[]");
}

TEST_F(FileAssetTest, AToolFillingBothPipesDoesNotHang) {
  store_in_r2();
  // 10 MiB on each stream is far more than a pipe holds. Reading one stream to its end before the
  // other would leave the tool blocked on the full pipe and both sides waiting, so the two must be
  // drained together.
  const std::string noise(10 * 1024 * 1024, 'o');
  const std::string complaint(10 * 1024 * 1024, 'e');
  const fs::path responses = home.root() / "responses.json";
  {
    json::Object entry;
    // The entry applies to runs whose arguments include "put", which an upload has.
    entry.emplace("match", json::Array{json::Value("put")});
    entry.emplace("stdout", noise);
    entry.emplace("stderr", complaint);
    // A failing status is needed because only then does the answer carry the error text.
    entry.emplace("exit", 3);
    // The answers go through a file, as text of this size would not fit into an environment
    // variable.
    std::ofstream(responses) << json::write(json::Array{json::Value(std::move(entry))});
  }
  home.env().set("FAKE_NPX_RESPONSES", responses.string());
  Answer answer = upload(quoted(source_file("big.txt", "x")));
  EXPECT_FALSE(answer.ok);
  // The length proves that all 10,485,760 bytes arrived and that the other stream was not mixed
  // in. Comparing sizes also keeps a failure from printing the whole text.
  EXPECT_EQ(answer.error().size(),
            std::string("Direct R2 upload failed: ").size() + complaint.size());
}

// The arguments of one deletion, each case with a single one that is not acceptable.
struct RefusedDeletion {
  const char* project;
  const char* hash;
  const char* extension;
  const char* category;
};

TEST_F(FileAssetTest, DeletionArgumentsAreCheckedBeforeAnything) {
  // A hash is exactly 16 lower-case hexadecimal digits. The first two cases have 16 characters, so
  // a check of the length alone would let the slash and the dot through to the file path; the
  // fourth has only 15. Separators in the extension and ".." in the project name could also lead
  // outside the folder, and "images" is not a known category.
  const RefusedDeletion cases[] = {
      {"fixture", "0123456789abcde/", "pdf", "documents"},
      {"fixture", "0123456789abcd.f", "pdf", "documents"},
      {"fixture", "0123456789ABCDEF", "pdf", "documents"},
      {"fixture", "0123456789abcde", "pdf", "documents"},
      {"fixture", "0123456789abcdef", "pdf", "images"},
      {"fixture", "0123456789abcdef", "a/b", "documents"},
      {"fixture", "0123456789abcdef", "a\\b", "documents"},
      {"../other", "0123456789abcdef", "pdf", "documents"},
  };
  for (const auto& test : cases) {
    ::testing::internal::CaptureStdout();
    Answer answer = remove(test.hash, test.extension, test.category, test.project);
    // A deletion prints its first line as it starts, so empty output shows that the refusal came
    // before that.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << test.hash << " " << test.category;
    EXPECT_FALSE(answer.ok) << test.hash << " " << test.category;
  }
  EXPECT_TRUE(npx_runs().empty());
}

}  // namespace
}  // namespace quorvane::testing
