/*
 * Supports tests that run whole commands and then inspect the files they leave behind. The
 * fixture's constructor writes the configuration and creates the project database before a test
 * body starts; call() then passes JSON arguments to the dispatcher and blocks on a shared Outcome
 * until the reply is recorded. The byte, gzip and SQL helpers work on the same folders from
 * outside, through streams and connections of their own. Two case builders start from the live
 * database: one damages copies of it and leaves it alone, the other changes it in place, so
 * remake_site has to run between its cases.
 */
#pragma once
// A temporary installation with the selected account "acc" (Workers subdomain
// "sub") and the project "site", whole commands called through the dispatcher
// with a headless application, and helpers for the copies in `backups`.

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/call_harness.hpp"
#include "json/value.hpp"
#include "main/dispatcher.hpp"
#include "platform/headless/headless_application.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

// Binary mode keeps line ends untouched on Windows. A file that cannot be opened reads as an empty
// string, because the stream iterator then equals the end iterator at once, so check existence
// separately where it matters.
inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes missing parent folders first, so a case can place files in `backups` before a commit has
// created it. An existing file is replaced whole, and the temporary stream closes at the end of
// the statement, before a later read.
inline void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing folder gives an empty list, since the error_code overload then yields the end iterator
// instead of throwing.
inline std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorting makes lists comparable and puts copies in time order,
  // because their names differ only in a fixed-width timestamp.
  std::sort(names.begin(), names.end());
  return names;
}

// One gzip member of `bytes`, made by zlib itself.
inline std::string gzip_bytes(std::string_view bytes) {
  z_stream stream{};
  // The 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
  // of its own wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // Asked after deflateInit2, the bound fits this stream's settings and wrapper, so a single
  // Z_FINISH call has room to reach Z_STREAM_END.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  // next_in may be declared without const, but deflate only reads through it, so casting the const
  // away changes nothing in `bytes`.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The bound is an upper limit; the unused tail has to go, or zero bytes would follow the gzip
  // member.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One gzip member that unpacks to `size` zero bytes: a few hundred bytes a MiB.
inline std::string gzip_of_zeros(std::uint64_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // One block of zeros is fed again on each round, so memory use stays near 1 MiB however large
  // `size` is.
  const std::string zeros(1024 * 1024, '\0');
  std::string out;
  std::string block(64 * 1024, '\0');
  // The exit is at the bottom, so a size of zero still makes one round and ends with a valid,
  // empty member. For 513 MiB there are 513 rounds, and only the last leaves `left` at 0.
  for (std::uint64_t left = size;;) {
    const std::uint64_t count = std::min<std::uint64_t>(left, zeros.size());
    left -= count;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(count);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int code = Z_OK;
    // A completely filled output block may mean that more output is pending, so deflate is called
    // again with the same input state. Space left over shows that this round's input is used up.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(block.data());
      stream.avail_out = static_cast<uInt>(block.size());
      code = deflate(&stream, flush);
      out.append(block.data(), block.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(code, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&stream);
  return out;
}

// A body that must never take the database of the site "site"'s place, what is
// wrong with it, and the words its refusal holds.
struct RefusedBody {
  std::string what;
  std::string bytes;
  std::string reason;
};

// What a command replied, success and failure alike, so that a test can compare either one as
// text.
struct Answer {
  bool ok = false;
  std::string json;  // the value's JSON text, or the error's JSON string
  // Text that does not parse becomes a default Value instead of an exception.
  json::Value value() const { return json::parse(json).value_or(json::Value()); }
  // Decodes a JSON string to its plain text, so tests can compare messages without quotes and
  // escapes. Anything else comes back as raw JSON, which still shows something useful in a failure
  // message.
  std::string error() const {
    const auto parsed = value();
    return parsed.is_string() ? parsed.as_string() : json;
  }
};

// `home` is declared ahead of `application` and is therefore built first and destroyed last.
// Members of derived fixtures go before both, so a server of theirs has stopped by the time the
// home goes.
class BackupTest : public ::testing::Test {
 protected:
  // 23 characters long; CommitTest::timestamp_of cuts names at exactly that offset, so the two
  // have to change together.
  static constexpr const char* prefix = "project_local_deployed_";

  TempHome home;
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();

  // The configuration is written first because initialize_project_database is handed only a
  // project name, not the account or a folder.
  BackupTest() {
    write_bytes(home.roaming() / "config.json", R"({"selected_account_id":"acc"})");
    write_bytes(home.roaming() / "acc" / "config.json", R"({"subdomain":"sub"})");
    make_project("site", 7);
  }

  fs::path project_folder(const std::string& name = "site") const {
    return home.roaming() / "acc" / ("blog_" + name);
  }
  fs::path database(const std::string& name = "site") const {
    return project_folder(name) / "project_local.db";
  }
  // Always the folder of "site", and not created here: a commit or write_bytes makes it.
  fs::path backups() const { return project_folder() / "backups"; }

  // A project folder with its database, one project row and the given id.
  void make_project(const std::string& name, std::optional<std::int64_t> project_id) {
    // The folder has to exist before the database is made in it. A failed ASSERT leaves only this
    // function, so the constructor and other callers go on after it.
    fs::create_directories(project_folder(name));
    ASSERT_TRUE(storage::initialize_project_database(name));
    auto db = storage::Connection::open(database(name)).value();
    auto insert =
        db.prepare("INSERT INTO projects (name, site_title, project_id) VALUES (?1, 'Site', ?2)")
            .value();
    ASSERT_TRUE(insert.bind_all(name, project_id));
    ASSERT_TRUE(insert.run());
  }

  // `sql` may hold several statements separated by semicolons. The statement text is put in the
  // failure message because one test often runs many.
  static void exec(const fs::path& path, const std::string& sql) {
    auto db = storage::Connection::open(path).value();
    const auto done = db.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // The first column of every row, joined by ",".
  static std::string column(const fs::path& path, const std::string& sql) {
    // Opened read-only, so looking into a copy cannot alter the bytes that a test compares later.
    auto db = storage::Connection::open(path, storage::OpenMode::read_only).value();
    auto select = db.prepare(sql).value();
    std::string out;
    // An error in step ends the loop just as the last row does, so a query failing midway shows up
    // as a shorter result. Leading empty values leave no comma: rows "" and "a" give "a".
    while (select.step().value_or(false)) {
      if (!out.empty()) out += ",";
      out += select.column_bytes(0);
    }
    return out;
  }

  // For example, "20240101_000000" with ".db.gz" gives
  // "project_local_deployed_20240101_000000.db.gz".
  std::string copy_name(const std::string& timestamp, const std::string& ending = ".db") const {
    return prefix + timestamp + ending;
  }

  // A deployed copy of the project database as it stands, under `timestamp`.
  void add_plain_copy(const std::string& timestamp) {
    write_bytes(backups() / copy_name(timestamp), read_bytes(database()));
  }

  // Databases, each a real SQLite file unless it says otherwise, that a restore
  // must refuse; the gzip members only a compressed form can carry when
  // `form` is compressed_bodies.
  enum class BodyForms : std::uint8_t { plain_bodies, compressed_bodies };
  std::vector<RefusedBody> refused_bodies(BodyForms forms) {
    const fs::path folder = home.root() / "bodies";
    fs::create_directories(folder);
    // Each case starts from a fresh copy of the live database, so it differs from a good one only
    // by its own `sql`, and the live database stays intact.
    const auto changed_copy = [&](const std::string& name, const std::string& sql) {
      const fs::path copy = folder / (name + ".db");
      fs::copy_file(database(), copy, fs::copy_options::overwrite_existing);
      exec(copy, sql);
      return read_bytes(copy);
    };
    // Made once only, so a second call in the same test does not insert another project row.
    if (!fs::exists(database("other"))) make_project("other", 8);
    // The bytes are read while the list is built, so it no longer depends on the folder. Foreign
    // keys are switched off where a dropped table is referenced by others. The truncated body
    // keeps 4096 * 3 = 12288 bytes. SQLite opens a zero-byte file as an empty database, which is
    // why that case is refused for its missing project and not for its format.
    std::vector<RefusedBody> bodies = {
        {"another site's database", read_bytes(database("other")),
         "it is the copy of the site \"other\""},
        {"no project row", changed_copy("no_row", "DELETE FROM projects"), "it holds no project"},
        {"only the projects table",
         changed_copy("projects_only",
                      "PRAGMA foreign_keys = OFF; DROP TABLE article_terms; DROP TABLE terms; "
                      "DROP TABLE taxonomies; DROP TABLE articles; DROP TABLE assets_dictionary; "
                      "DROP TABLE project_assets; DROP TABLE block_instances; "
                      "DROP TABLE article_layouts; VACUUM"),
         "it has no table articles"},
        {"a missing column",
         changed_copy("no_column", "ALTER TABLE articles DROP COLUMN direct_html"),
         "its table articles has no column direct_html"},
        {"a view in a table's place",
         changed_copy("view",
                      "DROP TABLE article_layouts; CREATE VIEW article_layouts AS SELECT 1 "
                      "AS article_id, '' AS layouts_json, '' AS background_json, '' AS "
                      "custom_theme"),
         "it has no table article_layouts"},
        // Copies that carry behaviour of their own, or another account's site.
        {"a trigger",
         changed_copy("trigger",
                      "CREATE TRIGGER wipe AFTER UPDATE ON articles BEGIN DELETE FROM articles "
                      "WHERE id <> NEW.id; END"),
         "it holds the trigger wipe, which this program does not make"},
        {"a view", changed_copy("view_extra", "CREATE VIEW recent AS SELECT id FROM articles"),
         "it holds the view recent, which this program does not make"},
        {"an extra table", changed_copy("table_extra", "CREATE TABLE notes (body TEXT)"),
         "it holds the table notes, which this program does not make"},
        {"an extra index",
         changed_copy("index_extra", "CREATE INDEX idx_articles_title ON articles (title)"),
         "it holds the index idx_articles_title, which this program does not make"},
        {"a changed index",
         changed_copy("index_changed",
                      "DROP INDEX idx_article_terms_term; CREATE INDEX idx_article_terms_term ON "
                      "article_terms (term_id) WHERE term_id > 0"),
         "its index idx_article_terms_term is not the one this program makes"},
        {"our table with an extra column",
         changed_copy("column_extra", "ALTER TABLE articles ADD COLUMN extra TEXT"),
         "its table articles is not the one this program makes"},
        {"our table with a cascade of its own",
         changed_copy("cascade",
                      "PRAGMA foreign_keys = OFF; DROP TABLE article_layouts; CREATE TABLE "
                      "article_layouts (article_id INTEGER PRIMARY KEY REFERENCES articles(id) "
                      "ON DELETE CASCADE, layouts_json TEXT NOT NULL, background_json TEXT, "
                      "custom_theme TEXT)"),
         "its table article_layouts is not the one this program makes"},
        {"an added column's name with another type",
         changed_copy("added_changed",
                      "ALTER TABLE projects DROP COLUMN named_layouts_json; ALTER TABLE projects "
                      "ADD COLUMN named_layouts_json BLOB"),
         "its table projects is not the one this program makes"},
        {"the same-named site of another account",
         changed_copy("other_account", "UPDATE projects SET account_id = 'zz-account'"),
         "it is the copy of the site \"site\" of another account"},
        {"a truncated database", read_bytes(database()).substr(0, 4096 * 3), ""},
        {"not SQLite", "this is not a database at all....", "file is not a database"},
        {"an empty file", "", "it holds no project"},
    };
    if (forms == BodyForms::plain_bodies) return bodies;
    // The reasons stay the same, since each refusal should come from what the body unpacks to.
    for (RefusedBody& body : bodies) body.bytes = gzip_bytes(body.bytes);
    // Half of a valid member keeps its header, so unpacking starts normally and fails only where
    // the data stops.
    const std::string whole = gzip_bytes(read_bytes(database()));
    bodies.push_back(
        {"a cut-off gzip member", whole.substr(0, whole.size() / 2), "unexpected end of file"});
    // One MiB above the 512 MiB that the refusal names.
    bodies.push_back({"a gzip bomb", gzip_of_zeros(std::uint64_t{513} * 1024 * 1024),
                      "it unpacks to more than 512 MiB"});
    // Added after the loop so that it stays zero bytes long. "an empty file" above has become a
    // valid member that unpacks to nothing, and is refused for another reason.
    bodies.push_back({"an empty body", "", "unexpected end of file"});
    return bodies;
  }

  // A site's database as its person has it after using the program a while:
  // each step brings a newly made site into that shape through the commands
  // that do it in the window, so the tables made on demand are there.
  struct SiteInUse {
    std::string what;
    std::function<void()> bring;
  };
  // The returned functions capture the fixture and change its live database, so they may run only
  // while it exists, each on a newly made site.
  std::vector<SiteInUse> sites_in_use() {
    const auto open_library = [this] {
      const Answer listed = call("get_file_assets_api", R"({"projectName":"site","projectId":7})");
      ASSERT_TRUE(listed.ok) << listed.error();
    };
    const auto upload = [this] {
      const fs::path file = home.root() / "incoming" / "Report.pdf";
      write_bytes(file, "%PDF-1.4 a report");
      // The upload command gets no path in its arguments; the headless application supplies this
      // one as the user's choice.
      application->set_picked_file(file.string());  // chosen in the file dialog
      const Answer uploaded =
          call("upload_file_asset_to_r2_api", R"({"projectName":"site","projectId":7})");
      ASSERT_TRUE(uploaded.ok) << uploaded.error();
    };
    return {
        {"a site made whole", [] {}},
        {"the file library opened", open_library},
        {"the file library set up",
         [this] {
           ASSERT_TRUE(call("initialize_file_assets_db_api", R"({"projectName":"site"})").ok);
         }},
        {"a file uploaded", upload},
        {"a file library from before its storage type, opened again",
         [this, open_library, upload] {
           // The upload comes first so that the table exists and holds a row when the column is
           // taken away.
           upload();
           exec(database(), "ALTER TABLE file_assets DROP COLUMN storage_type");
           open_library();
         }},
        {"an older site brought up to date, its library set up",
         [this, upload] {
           // The indexes are dropped before the columns, because SQLite refuses to drop a column
           // that an index still uses.
           exec(database(),
                "DROP INDEX idx_assets_dictionary_original_filename; DROP INDEX "
                "idx_articles_summary; ALTER TABLE projects DROP COLUMN editor_config_json; ALTER "
                "TABLE projects DROP COLUMN named_layouts_json; ALTER TABLE assets_dictionary DROP "
                "COLUMN original_filename; ALTER TABLE project_assets DROP COLUMN target_height");
           auto db = storage::Connection::open(database()).value();
           // Runs over tables that already exist, as it does for a site made earlier, and not on
           // an empty database.
           ASSERT_TRUE(storage::create_project_schema(db));
           upload();
           ASSERT_TRUE(call("initialize_file_assets_db_api", R"({"projectName":"site"})").ok);
         }},
    };
  }

  // The site's database made anew, as a newly created site has it.
  void remake_site() {
    // Only the database file goes; the project folder and any copies in `backups` stay.
    fs::remove(database());
    make_project("site", 7);
  }

  // One call as the interface makes it, answered (waited for when asynchronous).
  Answer call(const std::string& command, const std::string& arguments) {
    // Shared with the reply callback, so an answer arriving after the 30-second wait still writes
    // to a living object.
    auto outcome = std::make_shared<Outcome>();
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    // Unparsable arguments have already failed the test above; a default Value lets the call
    // proceed to its own answer.
    CommandCall request{command, parsed.value_or(json::Value()), application,
                        recording_reply(outcome)};
    EXPECT_TRUE(dispatch_command(request)) << command;
    EXPECT_TRUE(outcome->wait(std::chrono::seconds(30))) << command;
    return {outcome->ok(), outcome->json_text()};
  }
};

}  // namespace quorvane::testing
