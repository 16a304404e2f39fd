// The readers of the deployed copies (history, sizes, deployed statuses), the
// restore of a generation, and the naming and compression the commit relies on.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/database_copy.hpp"
#include "backup/deployed_copies.hpp"
#include "backup/gzip_file.hpp"
#include "backup/local_backup.hpp"
#include "backup_fixture.hpp"

namespace quorvane::testing {
namespace {

// zlib's own gzip reader, independent of the streaming code under test.
std::string gunzip_with_zlib(const fs::path& path) {
  // gzread returns 0 at the end and -1 on an error, and both stop the loop, so a damaged file
  // yields the part read so far and the caller's comparison fails. gzread also passes through a
  // file that is not gzip at all, which is why the round-trip test checks the leading bytes
  // separately.
  gzFile file = gzopen(path.c_str(), "rb");
  std::string out;
  char buffer[4096];
  for (int count; (count = gzread(file, buffer, sizeof buffer)) > 0;) out.append(buffer, count);
  gzclose(file);
  return out;
}

class ReadersTest : public BackupTest {};

// The two readers treat the same folder differently. The history folds the .db and .db.gz of
// 20250102_080000 into one entry, while the sizes list both. Order is by descending timestamp
// text, not by file time, so "odd.txt" comes first because 'o' sorts after '2'. The bare prefix,
// notes.db and the folder appear in neither answer.
TEST_F(ReadersTest, HistoryListsEachGenerationOnceNewestFirstAndSizesListEveryFile) {
  write_bytes(backups() / copy_name("20250103_090000"), std::string(1536, 'a'));
  write_bytes(backups() / copy_name("20250101_120000", ".db.gz"), std::string(100, 'b'));
  write_bytes(backups() / copy_name("20250102_080000", ".db.gz"), std::string(200, 'c'));
  write_bytes(backups() / copy_name("20250102_080000"), std::string(300, 'd'));
  write_bytes(backups() / copy_name("odd", ".txt"), "x");       // counted with its odd timestamp
  write_bytes(backups() / (std::string(prefix) + ".db"), "x");  // empty timestamp
  write_bytes(backups() / "notes.db", "x");
  fs::create_directories(backups() / copy_name("20250109_000000"));  // a folder

  const Answer history = call("get_backup_history_api", R"({"name":"site"})");
  ASSERT_TRUE(history.ok) << history.error();
  EXPECT_EQ(history.json, R"(["odd.txt","20250103_090000","20250102_080000","20250101_120000"])");

  const Answer sizes = call("get_backup_sizes_api", R"({"name":"site"})");
  ASSERT_TRUE(sizes.ok) << sizes.error();
  const json::Value value = sizes.value();
  // The total is 1536 + 100 + 200 + 300 + 1 = 2137 bytes, and 2137 / 1024 = 2.09 gives "2.1 KB".
  // Matching the start of the raw text also pins the order of the fields.
  EXPECT_TRUE(sizes.json.starts_with(R"({"total_bytes":2137,"formatted_total":"2.1 KB","items":[)"))
      << sizes.json;
  std::vector<std::string> items;
  for (const auto& item : value.find("items")->as_array())
    items.push_back(item.find("timestamp")->as_string() + " " +
                    item.find("formatted_size")->as_string());
  // Both entries carry the same timestamp, so their order between themselves is left open. Sorting
  // just positions 2 and 3 keeps the check on the order of the generations around them.
  std::sort(items.begin() + 2, items.begin() + 4);  // the two forms of one generation
  EXPECT_EQ(items, (std::vector<std::string>{"odd.txt 0.0 KB", "20250103_090000 1.5 KB",
                                             "20250102_080000 0.2 KB", "20250102_080000 0.3 KB",
                                             "20250101_120000 0.1 KB"}));
}

// A missing folder is an ordinary state, not an error: each reader keeps the shape of its normal
// answer, so a caller can parse it without a special case.
TEST_F(ReadersTest, WithoutBackupsFolderEveryReaderAnswersEmpty) {
  EXPECT_EQ(call("get_backup_history_api", R"({"name":"site"})").json, "[]");
  EXPECT_EQ(call("get_backup_sizes_api", R"({"name":"site"})").json,
            R"({"total_bytes":0,"formatted_total":"0.0 KB","items":[]})");
  EXPECT_EQ(call("get_deployed_statuses_api", R"({"name":"site"})").json, "{}");
}

// The name becomes part of a path, and "../acc2" would step into a neighbouring account's folder.
// It must come back as an error, unlike a project without copies, which gets an empty answer.
TEST_F(ReadersTest, AProjectNameLeavingTheAccountFolderIsRefused) {
  for (const char* command :
       {"get_backup_history_api", "get_backup_sizes_api", "get_deployed_statuses_api"}) {
    EXPECT_FALSE(call(command, R"({"name":"../acc2"})").ok) << command;
  }
}

// The unit is chosen from the byte count before rounding. 1048575 bytes is still below the limit
// and rounds to "1024.0 KB", while one byte more switches to megabytes with two decimals.
// Megabytes go on upwards: 5,000,000,000 / 1048576 = 4768.37.
TEST(SizeText, UsesKilobytesBelowOneMebibyteAndMegabytesFromThere) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.0 KB"},        {1536, "1.5 KB"},     {1048575, "1024.0 KB"},
      {1048576, "1.00 MB"}, {1572864, "1.50 MB"}, {5'000'000'000, "4768.37 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(backup::size_text(bytes), text) << bytes;
}

TEST_F(ReadersTest, StatusesComeFromTheNewestPlainCopyReadOnly) {
  // Articles 3 to 5 hold values that are not usable statuses: NULL, 2^32 and text. They must be
  // left out of the answer rather than turned into a number; cutting 4294967296 down to 32 bits,
  // for instance, would report article 4 as 0.
  exec(database(),
       "INSERT INTO articles (id, slug, title, status) VALUES (1, 'a', 'A', 1), (2, 'b', 'B', 0), "
       "(3, 'c', 'C', NULL), (4, 'd', 'D', 4294967296), (5, 'e', 'E', 'x')");
  add_plain_copy("20250102_080000");
  // From here on the two copies disagree about article 1, so the 1 in the expected answer shows
  // that the copy was picked by its name and not by when it was written.
  exec(database(), "UPDATE articles SET status = 0 WHERE id = 1");
  add_plain_copy("20250101_120000");  // older name, newer content: not read
  // This has the newest name of all, but the compressed form is passed over for statuses. Its
  // content is not gzip, so an attempt to read it would not go unnoticed.
  write_bytes(backups() / copy_name("20250109_000000", ".db.gz"), "not read either");
  const std::string newest = read_bytes(backups() / copy_name("20250102_080000"));

  const Answer statuses = call("get_deployed_statuses_api", R"({"name":"site"})");
  ASSERT_TRUE(statuses.ok) << statuses.error();
  EXPECT_EQ(statuses.json, R"({"1":1,"2":0})");
  // Comparing the bytes shows that the query left no trace in the copy, which later has to serve
  // as a restore source.
  EXPECT_EQ(read_bytes(backups() / copy_name("20250102_080000")), newest);
}

// A copy that exists but cannot answer the query is an error with SQLite's own message, whereas a
// project without copies gives "{}". Keeping the two apart stops a broken copy from looking like a
// site that was never deployed.
TEST_F(ReadersTest, StatusesFailWithTheDatabaseTextWhenTheCopyHasNoArticles) {
  write_bytes(backups() / copy_name("20250102_080000"), "");
  const Answer statuses = call("get_deployed_statuses_api", R"({"name":"site"})");
  EXPECT_FALSE(statuses.ok);
  EXPECT_EQ(statuses.error(), "no such table: articles");
  EXPECT_EQ(call("get_deployed_statuses_api", R"({"name":"nobody"})").json, "{}");
}

// ---- Restore ----

class RestoreTest : public BackupTest {
 protected:
  // Every restore test starts with one generation, 20250101_120000, in compressed form with the
  // slug 'old', and a working database with the slug 'current'. The slug therefore tells which
  // database a test is looking at. EXPECT_TRUE is used because googletest's ASSERT macros return
  // from the function and cannot stand in a constructor.
  RestoreTest() {
    exec(database(), "INSERT INTO articles (id, slug, title) VALUES (1, 'old', 'Old')");
    add_plain_copy("20250101_120000");
    EXPECT_TRUE(backup::gzip_file(backups() / copy_name("20250101_120000"),
                                  backups() / copy_name("20250101_120000", ".db.gz")));
    // The plain copy is a stepping stone for the compressed one. It has to go, since a plain form
    // of the same timestamp would be restored in its place.
    fs::remove(backups() / copy_name("20250101_120000"));
    exec(database(), "UPDATE articles SET slug = 'current'");
  }

  std::string slugs() { return column(database(), "SELECT slug FROM articles"); }

  // The folder is listed anew on each call, so the result reflects the restores made so far.
  std::vector<std::string> pre_restore_copies() {
    std::vector<std::string> names;
    for (const auto& name : file_names(backups()))
      if (name.starts_with("pre_restore_")) names.push_back(name);
    return names;
  }

  // The arguments go through the JSON writer because some tests pass timestamps such as ..\x,
  // whose backslash would make a hand-built JSON string invalid.
  Answer restore(const std::string& timestamp) {
    json::Object arguments;
    arguments.emplace("name", "site");
    arguments.emplace("timestamp", timestamp);
    return call("restore_backup_api", json::write(json::Value(std::move(arguments))));
  }
};

TEST_F(RestoreTest, ACompressedGenerationReplacesTheDatabaseAndTheOldOneIsKept) {
  // SQLite pairs a rollback journal with its database by file name alone. A journal of the
  // replaced file left beside the restored one could be applied to it, so the restore has to
  // remove it.
  write_bytes(database().string() + "-journal", "a journal of the old file");
  const Answer answer = restore("20250101_120000");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(slugs(), "old");
  EXPECT_FALSE(fs::exists(database().string() + "-journal"));

  const auto kept = pre_restore_copies();
  ASSERT_EQ(kept.size(), 1u);
  // The kept file is opened as a database and queried, which shows that it is a usable copy of the
  // state just before the restore and not merely a file with the right name.
  EXPECT_EQ(column(backups() / kept[0], "SELECT slug FROM articles"), "current");
  // The history does not take the kept database for a generation.
  EXPECT_EQ(call("get_backup_history_api", R"({"name":"site"})").json, R"(["20250101_120000"])");
  // No temporary file stays behind.
  EXPECT_EQ(file_names(project_folder()),
            (std::vector<std::string>{"backups", "project_local.db"}));
}

// Browsing reads a generation without restoring it: the working database, the
// copies and the folder are as before, and the answer is that generation's site.
TEST_F(RestoreTest, BrowsingAGenerationAnswersItsSiteDataAndChangesNothing) {
  // The columns an article saved by the program always carries.
  exec(database(),
       "UPDATE articles SET slug = 'old', content = '', date = 1735689600, modified_date = "
       "1735689600, excerpt = '', status = 1, use_custom_layout = 0, exclude_from_recent = 0, "
       "noindex = 0, no_thumbnail = 0, article_type = 1, is_direct_html = 0, direct_html = ''");
  add_plain_copy("20250105_000000");
  // The title and the slug change after the copy was made, so "Site" and "old" in the answer can
  // come only from the generation and not from the working database.
  exec(database(), "UPDATE projects SET site_title = 'Renamed'");
  exec(database(), "UPDATE articles SET slug = 'current'");
  // These snapshots are taken after the last write of the setup; taken earlier, the comparisons at
  // the end would report the test's own changes.
  const std::string database_before = read_bytes(database());
  const auto folder_before = file_names(project_folder());
  const auto backups_before = file_names(backups());

  json::Object arguments;
  arguments.emplace("name", "site");
  arguments.emplace("timestamp", "20250105_000000");
  const Answer answer =
      call("load_blog_index_from_backup_api", json::write(json::Value(std::move(arguments))));
  ASSERT_TRUE(answer.ok) << answer.error();
  const json::Value blog = answer.value();
  EXPECT_EQ(blog.find("site_title")->as_string(), "Site");
  EXPECT_EQ(blog.find("project_id")->as_number().as_i64(), 7);
  EXPECT_TRUE(blog.find("custom_site_data")->is_object());
  const auto& articles = blog.find("articles")->as_array();
  ASSERT_EQ(articles.size(), 1u);
  EXPECT_EQ(articles[0].find("slug")->as_string(), "old");

  EXPECT_EQ(read_bytes(database()), database_before);
  EXPECT_EQ(file_names(project_folder()), folder_before);
  EXPECT_EQ(file_names(backups()), backups_before);
}

// Browsing has to apply the same checks as a restore, though it replaces nothing. A timestamp that
// leaves the folder gets the same code as one that does not exist, and a damaged copy is reported
// with its timestamp and the reason SQLite gave.
TEST_F(RestoreTest, BrowsingRefusesMissingDamagedAndOutsideGenerations) {
  write_bytes(backups() / copy_name("20250102_000000"), "not a database");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"site","timestamp":"20240101_000000"})", "ERR_GENERATION_BACKUP_NOT_FOUND"},
      {R"({"name":"site","timestamp":"../../x"})", "ERR_GENERATION_BACKUP_NOT_FOUND"},
      {R"({"name":"site","timestamp":"20250102_000000"})",
       "ERR_BACKUP_DAMAGED: the backup 20250102_000000 cannot be restored: file is not a database"},
      {R"({"name":"../acc2","timestamp":"20250101_120000"})", ""},
  };
  for (const auto& [arguments, start] : cases) {
    const Answer answer = call("load_blog_index_from_backup_api", arguments);
    EXPECT_FALSE(answer.ok) << arguments;
    EXPECT_TRUE(answer.error().starts_with(start)) << arguments << ": " << answer.error();
  }
  // The list must match exactly, so a temporary file left by a refused browse would fail here.
  EXPECT_EQ(file_names(project_folder()),
            (std::vector<std::string>{"backups", "project_local.db"}));
}

// The two forms of one timestamp are given different contents, 'old' compressed and 'plain'
// uncompressed, so the slug after the restore reveals which was read.
TEST_F(RestoreTest, ThePlainFormIsPreferredWhenBothExist) {
  exec(database(), "UPDATE articles SET slug = 'plain'");
  add_plain_copy("20250101_120000");
  exec(database(), "UPDATE articles SET slug = 'current'");
  ASSERT_TRUE(restore("20250101_120000").ok);
  EXPECT_EQ(slugs(), "plain");
}

// Both restores can fall within the same second, so a name built from the clock alone would
// collide. Two files are expected because each holds a different state: 'current' from before the
// first restore and 'old' from before the second.
TEST_F(RestoreTest, TwoRestoresKeepTwoDistinctPreRestoreCopies) {
  ASSERT_TRUE(restore("20250101_120000").ok);
  ASSERT_TRUE(restore("20250101_120000").ok);
  EXPECT_EQ(pre_restore_copies().size(), 2u);
}

TEST_F(RestoreTest, ARefusedRestoreLeavesTheDatabaseUntouched) {
  const std::string gz = read_bytes(backups() / copy_name("20250101_120000", ".db.gz"));
  // Half of a valid gzip file starts correctly and fails only when the data runs out, so the error
  // comes up during unpacking, after output may already have been written.
  write_bytes(backups() / copy_name("20250102_000000", ".db.gz"), gz.substr(0, gz.size() / 2));
  write_bytes(backups() / copy_name("20250103_000000"), "this is not a database at all....");
  write_bytes(backups() / copy_name("20250104_000000"), "");  // an empty database
  {
    // A database whose pages are damaged but whose header is intact.
    add_plain_copy("20250105_000000");
    std::string bytes = read_bytes(backups() / copy_name("20250105_000000"));
    // Writing starts at byte 4196, past the first page at SQLite's default page size of 4096, and
    // hits every seventh byte: 4196, 4203, 4210 and so on. The file still opens as a database, so
    // refusing it takes a check that goes through the pages and not just the header.
    for (std::size_t at = 4096 + 100; at < bytes.size(); at += 7) bytes[at] = '\x5a';
    write_bytes(backups() / copy_name("20250105_000000"), bytes);
  }
  const std::string before = read_bytes(database());

  // Each timestamp is paired with text that must occur somewhere in the error. Names with
  // separators or a colon give the same code as a well-formed timestamp that has no file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"20250102_000000", "unexpected end of file"},
      {"20250103_000000", "file is not a database"},
      {"20250104_000000", "ERR_BACKUP_DAMAGED"},
      {"20250105_000000", "ERR_BACKUP_DAMAGED"},
      {"..\\x", "ERR_GENERATION_BACKUP_NOT_FOUND"},
      {"../../x", "ERR_GENERATION_BACKUP_NOT_FOUND"},
      {"a:b", "ERR_GENERATION_BACKUP_NOT_FOUND"},
      {"20991231_000000", "ERR_GENERATION_BACKUP_NOT_FOUND"},
  };
  for (const auto& [timestamp, error] : cases) {
    const Answer answer = restore(timestamp);
    EXPECT_FALSE(answer.ok) << timestamp;
    EXPECT_NE(answer.error().find(error), std::string::npos) << timestamp << ": " << answer.error();
    // The comparison is of bytes and runs after each case, so a failure names the timestamp that
    // altered the database.
    EXPECT_EQ(read_bytes(database()), before) << timestamp;
  }
  // A refusal must also leave no pre-restore copy, or each failed attempt would add a full-size
  // file to the folder.
  EXPECT_TRUE(pre_restore_copies().empty());
  EXPECT_EQ(file_names(project_folder()),
            (std::vector<std::string>{"backups", "project_local.db"}));
}

// Only a sound database of this site with the whole schema takes its place:
// another site's database, one missing tables or columns, a truncated or foreign
// file, and a member that unpacks without end are refused in either form, and
// nothing changes.
TEST_F(RestoreTest, OnlyASoundDatabaseOfThisSiteWithTheWholeSchemaIsRestored) {
  struct Generation {
    std::string timestamp;
    RefusedBody body;
  };
  std::vector<Generation> generations;
  // The counter runs on through both forms. Starting again at 1 for the compressed bodies would
  // give a plain and a compressed file the same timestamp, and the plain one would be restored for
  // both.
  int day = 1;
  for (auto forms : {BodyForms::plain_bodies, BodyForms::compressed_bodies}) {
    const std::string ending = forms == BodyForms::plain_bodies ? ".db" : ".db.gz";
    for (RefusedBody& body : refused_bodies(forms)) {
      const std::string timestamp = fmt::format("202503{:02}_000000", day++);
      // The bytes have to be written before the next statement moves the body into the list.
      write_bytes(backups() / copy_name(timestamp, ending), body.bytes);
      generations.push_back({timestamp, std::move(body)});
    }
  }
  const std::string before = read_bytes(database());
  // All the refused generations lie in the folder together, and one snapshot serves for the whole
  // loop because none of the restores may change the database.
  for (const auto& [timestamp, body] : generations) {
    const Answer answer = restore(timestamp);
    EXPECT_FALSE(answer.ok) << body.what;
    const std::string start =
        "ERR_BACKUP_DAMAGED: the backup " + timestamp + " cannot be restored: " + body.reason;
    EXPECT_TRUE(answer.error().starts_with(start)) << body.what << ": " << answer.error();
    EXPECT_EQ(read_bytes(database()), before) << body.what;
  }
  EXPECT_TRUE(pre_restore_copies().empty());
  EXPECT_EQ(file_names(project_folder()),
            (std::vector<std::string>{"backups", "project_local.db"}));
  // A copy of this site that lacks only a column the opening of the site adds
  // to an older database is still restored.
  exec(database(), "ALTER TABLE projects DROP COLUMN named_layouts_json");
  // This is the accepting side of the rule. The copy is taken while the slug is still 'current',
  // then the database moves on to 'newer', so reading 'current' at the end proves that the restore
  // took place.
  add_plain_copy("20250401_000000");
  exec(database(), "UPDATE articles SET slug = 'newer'");
  const Answer older = restore("20250401_000000");
  ASSERT_TRUE(older.ok) << older.error();
  EXPECT_EQ(slugs(), "current");
}

// The check compares a copy with the schema as the program makes it, yet an
// older site's tables got their later columns by ALTER, which SQLite writes
// into the table's text elsewhere: every schema the program has made passes.
TEST_F(RestoreTest, EverySchemaTheProgramMadeIsRestored) {
  // When older_shape is not empty, its SQL takes away later columns and indexes, and
  // create_project_schema then adds them again. The result has the same columns as a new database
  // but a different table text. SQLite refuses to drop a column that an index uses, so the index
  // drops must stay ahead of the column drops.
  struct Case {
    std::string what;
    std::string older_shape;  // run on the site's database before the upgrade
  } cases[] = {
      {"a database made whole", ""},
      {"an older database brought up to date",
       "DROP INDEX idx_assets_dictionary_original_filename; DROP INDEX idx_articles_summary; "
       "ALTER TABLE projects DROP COLUMN editor_config_json; ALTER TABLE projects DROP COLUMN "
       "named_layouts_json; ALTER TABLE assets_dictionary DROP COLUMN original_filename; "
       "ALTER TABLE project_assets DROP COLUMN target_height"},
  };
  int day = 1;
  for (const auto& c : cases) {
    if (!c.older_shape.empty()) {
      exec(database(), c.older_shape);
      // The connection belongs to this block and is gone before the copy below is made.
      auto db = storage::Connection::open(database()).value();
      ASSERT_TRUE(storage::create_project_schema(db));
    }
    exec(database(), "UPDATE articles SET slug = 'kept'");
    const std::string timestamp = fmt::format("202506{:02}_000000", day++);
    add_plain_copy(timestamp);
    // The change after the copy makes the two outcomes distinct: a restore that reported success
    // without replacing the database would leave 'later'.
    exec(database(), "UPDATE articles SET slug = 'later'");
    const Answer answer = restore(timestamp);
    ASSERT_TRUE(answer.ok) << c.what << ": " << answer.error();
    EXPECT_EQ(slugs(), "kept") << c.what;
  }
}

// A site whose person opened its file library or uploaded a file holds the
// tables the library makes on demand; each of its generations, plain or
// compressed, is restored and the library still opens.
TEST_F(RestoreTest, EveryGenerationOfASiteInUseIsRestored) {
  int day = 1;
  for (const SiteInUse& site : sites_in_use()) {
    // The loop variable is a std::string and not a const char*, so the comparison with ".db.gz"
    // below compares text and not pointers.
    for (const std::string ending : {".db", ".db.gz"}) {
      SCOPED_TRACE(site.what + " " + ending);
      // The site is rebuilt on each pass, so what one kind of use brought into the database does
      // not carry over into the next. The article is inserted anew for the same reason.
      remake_site();
      site.bring();
      exec(database(), "INSERT INTO articles (id, slug, title) VALUES (1, 'kept', 'Kept')");
      const std::string timestamp = fmt::format("202507{:02}_000000", day++);
      add_plain_copy(timestamp);
      if (ending == ".db.gz") {
        ASSERT_TRUE(backup::gzip_file(backups() / copy_name(timestamp),
                                      backups() / copy_name(timestamp, ending)));
        // With the plain file still there, the restore would prefer it and the compressed form
        // would go untested.
        fs::remove(backups() / copy_name(timestamp));
      }
      exec(database(), "UPDATE articles SET slug = 'later'");
      const Answer answer = restore(timestamp);
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_EQ(slugs(), "kept");
      // Listing the files runs against the database just restored, which shows that the library's
      // tables came back in a form the program can still work with.
      const Answer listed = call("get_file_assets_api", R"({"projectName":"site","projectId":7})");
      EXPECT_TRUE(listed.ok) << listed.error();
    }
  }
}

// The library's table is known by its definition, not by its name: a copy
// whose library carries behaviour or columns of its own is still refused.
TEST_F(RestoreTest, AFileLibraryThatIsNotTheOneTheProgramMakesIsRefused) {
  // Each case alters a sound copy in one respect and names the text the refusal must contain. The
  // names of the tables and indexes stay right in all of them, so a check by name would let them
  // through. The storage_type case keeps the column's name and type and loses just its default.
  const struct {
    std::string what;
    std::string sql;
    std::string reason;
  } cases[] = {
      {"a trigger on the library",
       "CREATE TRIGGER spread AFTER INSERT ON file_assets BEGIN DELETE FROM articles; END",
       "it holds the trigger spread, which this program does not make"},
      {"an extra column", "ALTER TABLE file_assets ADD COLUMN note TEXT",
       "its table file_assets is not the one this program makes"},
      {"a table of that name of another shape",
       "DROP TABLE file_assets; CREATE TABLE file_assets (id INTEGER PRIMARY KEY, body BLOB)",
       "its table file_assets is not the one this program makes"},
      {"the storage type without its default",
       "ALTER TABLE file_assets DROP COLUMN storage_type; ALTER TABLE file_assets ADD COLUMN "
       "storage_type TEXT",
       "its table file_assets is not the one this program makes"},
      {"a changed index",
       "DROP INDEX idx_file_assets_project_cat; CREATE INDEX idx_file_assets_project_cat ON "
       "file_assets (category)",
       "its index idx_file_assets_project_cat is not the one this program makes"},
  };
  int day = 1;
  for (const auto& c : cases) {
    remake_site();
    // The library's tables must be in the working database before the snapshot and the copy are
    // taken, since the SQL of each case changes what is already there.
    ASSERT_TRUE(call("initialize_file_assets_db_api", R"({"projectName":"site"})").ok);
    const std::string before = read_bytes(database());
    const std::string timestamp = fmt::format("202508{:02}_000000", day++);
    add_plain_copy(timestamp);
    // The SQL runs on the copy alone. The working database keeps the proper library, so the byte
    // comparison below stays meaningful.
    exec(backups() / copy_name(timestamp), c.sql);
    const Answer answer = restore(timestamp);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_NE(answer.error().find(c.reason), std::string::npos) << c.what << ": " << answer.error();
    EXPECT_EQ(read_bytes(database()), before) << c.what;
  }
}

// Three entries carry valid generation names without being regular files: a link to a sound
// database, a link to a target that does not exist, and a folder.
TEST_F(RestoreTest, ALinkInTheBackupsFolderIsNeverRestored) {
  // An SQLite file outside the project, reached through links of three kinds.
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  fs::copy_file(database(), outside / "other.db");
  // The target is a copy of this very site's database, so a check of its content would accept it.
  // The refusal has to rest on its being a link.
  exec(outside / "other.db", "UPDATE articles SET slug = 'outside'");
  fs::create_symlink(outside / "other.db", backups() / copy_name("20250201_000000"));
  fs::create_symlink(outside / "missing.db", backups() / copy_name("20250202_000000"));
  fs::create_directory(backups() / copy_name("20250203_000000"));
  const std::string before = read_bytes(database());
  for (const std::string timestamp : {"20250201_000000", "20250202_000000", "20250203_000000"}) {
    const Answer answer = restore(timestamp);
    EXPECT_FALSE(answer.ok) << timestamp;
    EXPECT_EQ(answer.error(), "ERR_GENERATION_BACKUP_NOT_FOUND") << timestamp;
    EXPECT_EQ(read_bytes(database()), before) << timestamp;
  }

  // The backups folder itself a link to a folder holding a valid generation.
  fs::rename(backups(), home.root() / "real_backups");
  fs::create_symlink(home.root() / "real_backups", backups());
  const Answer answer = restore("20250101_120000");
  EXPECT_EQ(answer.error(), "ERR_GENERATION_BACKUP_NOT_FOUND");
  EXPECT_EQ(read_bytes(database()), before);
}

// A writer killed in the middle of a transaction leaves a torn database file
// and the hot journal that repairs it; the copy kept before a restore must be
// the repaired database, never the torn bytes.
TEST_F(RestoreTest, APreRestoreCopyOverAHotJournalIsTheConsistentDatabase) {
  // The table is made and committed before the fork, so it belongs to the consistent state. Its
  // rows come from the interrupted transaction, and the count at the end tells the two apart.
  exec(database(), "CREATE TABLE filler (bytes BLOB)");
  // The child uses the pipe to say that its transaction has written its changes but not committed.
  // Killing it earlier could leave no journal to test with.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child must not return into googletest, where it would go on running as a second copy of
  // the test program. It inserts 3000 rows of 1000 bytes, about 3 MB against a cache of 10 pages,
  // and then sleeps with the transaction open until it is killed.
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(database().c_str(), &db);
    // A small cache makes SQLite write changed pages into the file before the commit.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 10; BEGIN; UPDATE articles SET slug = 'torn';"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO filler SELECT randomblob(1000) FROM n;",
                 nullptr, nullptr, nullptr);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char signal_byte = 0;
  // The parent waits for the byte before sending SIGKILL, which gives SQLite no chance to roll
  // back. The waitpid that follows matters too: the child's file locks are gone once it has ended,
  // so the restore does not meet a busy database.
  ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Without this journal the database would not need repair and the rest of the test would prove
  // nothing, so its absence stops the test here.
  ASSERT_TRUE(fs::exists(database().string() + "-journal"));

  const Answer answer = restore("20250101_120000");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(slugs(), "old");
  const auto kept = pre_restore_copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(backup::check_database_integrity(backups() / kept[0]));
  // 'current' and a count of 0 describe the state before the transaction. A plain copy of the
  // file's bytes could show 'torn' or stray filler rows, or fail the integrity check above.
  EXPECT_EQ(column(backups() / kept[0], "SELECT slug FROM articles"), "current");
  EXPECT_EQ(column(backups() / kept[0], "SELECT count(*) FROM filler"), "0");
}

// A power cut cannot be made here, so the system calls show it: run once more
// under strace, a restore from a compressed generation (with its pre-restore
// copy) and the adoption of a downloaded generation must flush each file
// before it takes its name, and the folder after.
constexpr const char* traced_run = "QUORVANE_TRACED_RESTORE";

// The test plays two roles. With the environment variable set it performs the restore and the
// adoption and returns; without it, it starts this same program under strace with the variable set
// and reads the log. The early return is what keeps the traced run from starting another one.
TEST_F(RestoreTest, EachRenamedFileIsFlushedBeforeAndItsFolderAfter) {
  if (std::getenv(traced_run) != nullptr) {
    ASSERT_TRUE(restore("20250101_120000").ok);
    const fs::path downloaded = backups() / ".download-traced";
    write_bytes(downloaded, gzip_bytes(read_bytes(database())));
    ASSERT_TRUE(backup::adopt_downloaded_generation(project_folder(), "site", "20250601_000000",
                                                    downloaded));
    return;
  }
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const fs::path log = home.root() / "trace.log";
  // The executable is named through this process's own id, because /proc/self/exe would mean the
  // shell or strace by the time it is resolved. The -y option prints the path behind each
  // descriptor, which the parsing below depends on. The filter repeats this test's name and must
  // change along with it; otherwise the traced run does nothing and the list of kinds at the end
  // comes out empty.
  const std::string command = fmt::format(
      "{}=1 strace -f -qq -y -e signal=none -e trace=fsync,fdatasync,rename,renameat,renameat2,"
      "link,linkat -o '{}' /proc/{}/exe --gtest_filter=RestoreTest."
      "EachRenamedFileIsFlushedBeforeAndItsFolderAfter > '{}.out' 2>&1",
      traced_run, log.string(), ::getpid(), log.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << read_bytes(log.string() + ".out");

  // "fsync(5</path>)" names the path; "rename("/a", "/b")" and "link(...)" both.
  std::vector<std::string> synced;  // in order
  // synced_before is the number of flushes logged before the move. It splits the synced list into
  // what came before and what came after.
  struct Move {
    std::string from, to;
    std::size_t synced_before;
  };
  std::vector<Move> moves;
  std::vector<std::size_t> moved_at;
  std::istringstream lines(read_bytes(log));
  for (std::string line; std::getline(lines, line);) {
    // Calls that failed moved or flushed nothing, so only lines reporting success count.
    if (line.find(" = 0") == std::string::npos) continue;
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
      const auto open = line.find('<');
      // From fsync(5</a/b>) this takes what lies between '<' and ">)", here /a/b. The process id
      // that strace may put at the start of a line does not matter, since the positions are
      // searched for.
      synced.push_back(line.substr(open + 1, line.find(">)") - open - 1));
    } else if (line.find("rename") != std::string::npos || line.find("link") != std::string::npos) {
      std::vector<std::string> quoted;
      // Collects the quoted paths of one call. After each one the search resumes behind its
      // closing quote, so rename("/a", "/b") gives /a and /b and not the comma between them.
      for (auto at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
        const auto end = line.find('"', at + 1);
        quoted.push_back(line.substr(at + 1, end - at - 1));
        at = end;
      }
      // Moves whose target lies outside the site's folder are not part of the rule and are dropped
      // here.
      if (quoted.size() >= 2 && quoted[1].find("blog_site") != std::string::npos)
        moves.push_back({quoted[0], quoted[1], synced.size()});
    }
  }
  std::vector<std::string> kinds;
  for (const Move& move : moves) {
    const auto first = synced.begin();
    const auto at = first + static_cast<std::ptrdiff_t>(move.synced_before);
    // The file is looked for among the flushes before the move, under the name it had then, and
    // the folder among those after it. With synced = {tmp, folder} and synced_before = 1, tmp is
    // sought at index 0 and folder at index 1. Having been flushed at some other time does not
    // count.
    EXPECT_NE(std::find(first, at, move.from), at)
        << move.from << " is not flushed before " << move.to;
    const std::string folder = fs::path(move.to).parent_path().string();
    EXPECT_NE(std::find(at, synced.end(), folder), synced.end())
        << folder << " is not flushed after";
    const std::string name = fs::path(move.to).filename().string();
    // Pre-restore names vary from run to run, so they are reduced to a fixed word that the
    // expected list can contain.
    kinds.push_back(name == "project_local.db"         ? "database"
                    : name.starts_with("pre_restore_") ? "pre-restore copy"
                                                       : name);
  }
  // The order is part of the check: the old database must have its lasting name before the new one
  // takes its place, so at no moment is the old state without a file. Comparing the full list also
  // catches a log in which no move was recognised.
  EXPECT_EQ(kinds, (std::vector<std::string>{"pre-restore copy", "database",
                                             copy_name("20250601_000000", ".db.gz")}));
}

// With no database there is nothing to keep, so the restore has to go ahead without a pre-restore
// copy instead of failing on the missing file.
TEST_F(RestoreTest, AMissingDatabaseIsCreatedFromTheGeneration) {
  fs::remove(database());
  ASSERT_TRUE(restore("20250101_120000").ok);
  EXPECT_EQ(slugs(), "old");
  EXPECT_TRUE(pre_restore_copies().empty());
}

// ---- Names and compression ----

TEST(CopyTimestamps, ANewCopyNeverReusesOrPrecedesAnExistingName) {
  TempHome home;
  const fs::path folder = home.root() / "backups";
  fs::create_directories(folder);
  const std::string now = "20250301_101010";
  EXPECT_EQ(backup::next_copy_timestamp(folder, now), now);

  // The result is the later of now and one second after the newest existing copy. With a copy at
  // 11:11:11 and the clock at 10:10:10 it is 11:11:12, so names keep rising even if the clock was
  // set back, which the readers need because they take the greatest name for the newest. A name
  // that is not in the written form has no influence.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"project_local_deployed_20250301_101010.db", "20250301_101011"},     // same second
      {"project_local_deployed_20250301_101010.db.gz", "20250301_101011"},  // compressed too
      {"project_local_deployed_20250301_111111.db.gz", "20250301_111112"},  // clock set back
      {"project_local_deployed_20251231_235959.db", "20260101_000000"},     // year's end
      {"project_local_deployed_20240228_235959.db", "20250301_101010"},     // older: now
      {"project_local_deployed_2025.db", "20250301_101010"},                // not a written name
  };
  for (const auto& [existing, expected] : cases) {
    // The folder is emptied for each case, or the later timestamp of an earlier case would decide
    // the result.
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_bytes(folder / existing, "x");
    EXPECT_EQ(backup::next_copy_timestamp(folder, now), expected) << existing;
  }
  EXPECT_EQ(backup::timestamp_plus_one_second("20240228_235959"), "20240229_000000");
  // This string has the right length and the right characters, but the underscore stands one place
  // too early. The form is checked by position, and a mismatch gives no value instead of a shifted
  // date.
  EXPECT_EQ(backup::timestamp_plus_one_second("2024022_8235959"), std::nullopt);
}

TEST(GzipFile, RoundTripsLargeContentInOneBareMember) {
  TempHome home;
  std::string content;
  // The bytes follow a repeating pattern of values from 0 to 250 and include zeros, so handling
  // them as C text would cut them short. The index is 64 bits wide because 299,999 * 7919 is about
  // 2.38 billion, more than a 32-bit int can hold.
  for (std::uint64_t index = 0; index < 300'000; ++index)
    content += static_cast<char>((index * 7919) % 251);
  write_bytes(home.root() / "in", content);
  ASSERT_TRUE(backup::gzip_file(home.root() / "in", home.root() / "in.gz"));
  const std::string gz = read_bytes(home.root() / "in.gz");
  // A gzip header takes ten bytes, and the substr calls below rely on them being there.
  ASSERT_GE(gz.size(), 10u);
  // The length is given explicitly because the fourth byte is zero and would otherwise end the
  // string early. The bytes are the gzip signature, the deflate method and an empty set of flags.
  EXPECT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // no name or comment flag
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));                // no modification time
  // zlib reads the file first, independently of gunzip_file. If the two functions under test
  // shared a mistake, a round trip through them alone would still succeed.
  EXPECT_EQ(gunzip_with_zlib(home.root() / "in.gz"), content);

  ASSERT_TRUE(backup::gunzip_file(home.root() / "in.gz", home.root() / "out"));
  EXPECT_EQ(read_bytes(home.root() / "out"), content);

  // The header is kept intact, so the failure comes from the compressed data itself: a first byte
  // of 0xff announces a deflate block type that the format reserves.
  write_bytes(home.root() / "bad.gz", gz.substr(0, 10) + std::string(100, '\xff'));
  EXPECT_FALSE(backup::gunzip_file(home.root() / "bad.gz", home.root() / "out"));
  EXPECT_EQ(backup::gzip_file(home.root() / "missing", home.root() / "x.gz").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvane::testing
