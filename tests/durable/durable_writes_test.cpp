// The writers of files that exist nowhere else or that rows vouch for
// (originals, edited images, the size variants a saved post records, the
// file library, database generations, the site folder's written marker). A
// power cut cannot be made here, so the shared durable write is watched and
// failed step by step through its probe: each writer must flush its file
// before the file takes its name and the folder after, and a failure at any
// step must leave what a crash there would leave, the old state, with no
// record naming a file that is not whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/database_copy.hpp"
#include "backup/deployed_copies.hpp"
#include "backup/gzip_file.hpp"
#include "backup/local_backup.hpp"
#include "dispatch/command_harness.hpp"
#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media/variant_file.hpp"
#include "platform/headless/headless_application.hpp"
#include "storage/sql_values.hpp"
#include "store/store_fixture.hpp"
#include "support/file_io.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An output stream does not create folders, so the parent is made first. The unnamed stream closes
// at the end of its statement, so the bytes can be read back as soon as this returns.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `source` as one gzip member at `destination`, as the program compresses a copy.
void write_gzip(const fs::path& source, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  EXPECT_TRUE(backup::gzip_file(source, destination));
}

// The result carries its own quotes and escapes, so callers splice it straight after a colon in
// raw argument text; a path with a backslash or quote stays valid JSON.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a step is added; the final return covers a value outside the enum.
const char* step_name(DurableStep step) {
  switch (step) {
    case DurableStep::write:
      return "write";
    case DurableStep::sync:
      return "sync";
    case DurableStep::rename:
      return "rename";
    case DurableStep::sync_folder:
      return "sync_folder";
  }
  return "?";
}

// For sync_folder, `file` is the entry whose name is being flushed, not the folder that holds it:
// flushing the parent of a/b.png is looked for as a/b.png.
struct Event {
  DurableStep step;
  fs::path file;
};

// Records every durable step while it lives; fails the first `failing` step.
class StepProbe {
 public:
  // With no `failing` step the optional compares unequal to every step, so the probe only records.
  explicit StepProbe(std::optional<DurableStep> failing = std::nullopt) : failing_(failing) {
    set_durable_step_probe([this](DurableStep step, const fs::path& file) -> Status {
      // The lock keeps the list and the failure flag consistent if a writer reports steps from
      // more than one thread.
      const std::lock_guard lock(mutex_);
      // Recorded before the decision below, so a step that is made to fail appears among the
      // events too.
      events_.push_back({step, file});
      // Only the first match fails. With sync as the failing step and files A then B, A gets the
      // error and B passes, which shows what a writer does with the files around a single fault.
      if (failing_ != step || failed_) return {};
      failed_ = true;
      failed_file_ = file;
      return fail("Input/output error (os error 5)");
    });
  }
  // The installed callback holds `this`, so it must be cleared before the object goes. This clears
  // whichever probe is set, so two must not overlap.
  ~StepProbe() { set_durable_step_probe(nullptr); }
  // A copy would not be the object the callback points at, and its destructor would remove the
  // probe of the first.
  StepProbe(const StepProbe&) = delete;
  StepProbe& operator=(const StepProbe&) = delete;

  // Returns a copy made under the lock, so callers can keep iterators into their own list while
  // further steps arrive.
  std::vector<Event> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  bool failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
  }
  // Empty until a step has failed, so ask failed() first.
  fs::path failed_file() const {
    const std::lock_guard lock(mutex_);
    return failed_file_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<DurableStep> failing_;
  bool failed_ = false;
  fs::path failed_file_;
};

// One writer: how to run it, the folders its files live in, the records that
// name them, and which renamed file is its final one.
struct Writer {
  std::string name;
  // Returns whether the writer reported success. The failure test runs it once per step against
  // whatever the previous run left, so it must be repeatable.
  std::function<bool()> run;
  std::vector<fs::path> folders;
  // Gives the records as text, which is compared before and after a failed run; a writer with no
  // rows to watch returns an empty string both times.
  std::function<std::string()> records;
  // A predicate rather than a path, because some writers choose a name that the test cannot work
  // out beforehand.
  std::function<bool(const fs::path&)> is_final;
  // Flushed before the final file takes its name, besides the file itself.
  std::optional<fs::path> flushed_first;
  bool writes_through_helper = true;  // false: another writer fills the file
  // A writer of many files at once: the others may take their names whole
  // when one fails, as long as no row names any of them.
  bool others_may_land = false;
};

// Each test gets one project named "site", one open connection to its database and one application
// shared by all its commands. The path helpers only compute names; they create nothing.
class DurableWritesTest : public StoreTest {
 protected:
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
  storage::Connection db = make_project("site");
  const std::string generation = "20250101_120000";

  fs::path site() const { return project_folder("site"); }
  fs::path backups() const { return site() / "backups"; }
  fs::path build() const { return home.local() / "build_site"; }
  fs::path media() const { return site() / "assets" / "media"; }
  fs::path marker() const { return build() / ".wrangler" / "quorvane-written-site"; }
  fs::path plain_copy() const {
    return backups() / backup::copy_file_name(generation, backup::CopyForm::plain);
  }

  bool call(const std::string& command, const std::string& arguments) {
    return call_command(command, arguments, application).ok;
  }

  // Dumps the whole table as one JSON line per row, ordered by the first column so that two dumps
  // can be compared. A missing table gives "no table", which differs from the empty string of a
  // table without rows.
  std::string table(const std::string& name) {
    auto exists = db.prepare("SELECT count(*) FROM sqlite_schema WHERE name = ?1").value();
    EXPECT_TRUE(exists.bind(1, name));
    if (!exists.step().value_or(false) || exists.column_int64(0) == 0) return "no table";
    // A table name cannot be bound as a parameter as it was in the lookup above, so it is quoted
    // into the statement.
    auto rows =
        db.prepare("SELECT * FROM " + storage::quote_identifier(name) + " ORDER BY 1").value();
    std::string out;
    while (rows.step().value_or(false)) out += json::write(storage::row_to_json(rows)) + "\n";
    return out;
  }

  // Every regular file under the folders with its bytes.
  static std::map<std::string, std::string> files_in(const std::vector<fs::path>& folders) {
    // The map is keyed by full path, so comparing two results does not depend on the order in
    // which the directory lists its entries.
    std::map<std::string, std::string> found;
    for (const fs::path& folder : folders) {
      std::error_code error;
      // The error-code forms do not throw: a folder that does not exist yet sets `error` and adds
      // nothing, which is how a writer's first run starts when it makes its own folder.
      for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
           entry.increment(error))
        if (entry->is_regular_file()) found[entry->path().string()] = read_bytes(entry->path());
    }
    return found;
  }

  static bool has_temporary_file(const std::map<std::string, std::string>& files) {
    return std::any_of(files.begin(), files.end(), [](const auto& file) {
      // Only the file's own name is tested, not the folders above it.
      return fs::path(file.first).filename().string().starts_with(temporary_name_marker);
    });
  }

  // Puts the starting files and rows in place, then describes the writers. Call it once per test
  // and before any probe exists: it inserts the project row, and its own writes are not what is
  // being watched. The list's order matters too, since the restore renames a new file over the
  // project database, so the writers whose records are read through `db` come before it.
  std::vector<Writer> writers() {
    EXPECT_TRUE(
        db.execute("INSERT INTO projects (name, site_title, project_id) VALUES ('site', "
                   "'Site', 1)"));
    const fs::path incoming = home.roaming() / "incoming";
    write_bytes(incoming / "photo.png",
                read_bytes(fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/media/photo.png"));
    write_bytes(incoming / "Report.pdf", "%PDF-1.4 a small report");
    write_bytes(media() / "beach.png",
                read_bytes(fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/media/rgb.png"));
    // The marker starts with older content, so a failed write has something to preserve; the
    // comparison would catch a truncated marker as well as a missing one.
    write_bytes(marker(), "the last write's token");
    // Copied after the project row is inserted. Its generation is dated a day before the
    // compressed one made next.
    write_bytes(plain_copy(), read_bytes(project_db("site")));
    write_gzip(project_db("site"),
               backups() / backup::copy_file_name("20250102_120000", backup::CopyForm::compressed));
    // Imported files are named by a hash of their bytes, so the expected final paths can be
    // computed here from the source files.
    const std::string photo_hash = media::compute_asset_hash(read_bytes(incoming / "photo.png"));
    // An image already in the library, with limits small enough that each of
    // its four sizes gets a variant file when a post shows it.
    const std::string shown =
        read_bytes(fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/media/rgba.png");
    const std::string shown_hash = media::compute_asset_hash(shown);
    // The file name and the dictionary row below carry the same hash that the saved post puts in
    // data-hash; that is how the post refers to this image.
    write_bytes(media() / (shown_hash + ".png"), shown);
    EXPECT_TRUE(db.execute("INSERT INTO assets_dictionary (asset_hash, target_format) VALUES ('" +
                           shown_hash + "', " + std::to_string(media::target_format::png) + ")"));
    EXPECT_TRUE(
        db.execute("UPDATE projects SET image_optimization_json = '{\"LIMIT_AREA_LARGE\":2000,"
                   "\"LIMIT_AREA_MEDIUM\":1000,\"LIMIT_AREA_SMALL\":500}'"));
    const std::string report_hash = media::compute_asset_hash(read_bytes(incoming / "Report.pdf"));
    auto dictionary = [this] { return table("assets_dictionary"); };
    auto none = [] { return std::string(); };
    // The returned lambda holds its own copy of the path, because it is called long after this
    // function has returned.
    auto named = [](fs::path expected) {
      return [expected](const fs::path& file) { return file == expected; };
    };
    return {
        {"an imported original",
         [this, incoming] {
           return call("add_media_asset_api", R"({"projectName":"site","srcPathOpt":)" +
                                                  json_text((incoming / "photo.png").string()) +
                                                  "}");
         },
         {site() / "assets"},
         dictionary,
         named(media() / (photo_hash + ".png"))},
        {"an edited image",
         [this] {
           return call("edit_image_api",
                       R"({"projectName":"site","imagePath":"beach.png","crop":[0,0,4,4],)"
                       R"("resize":[null,null],"format":"webp","quality":80,"isPreview":false})");
         },
         {site() / "assets"},
         dictionary,
         [this](const fs::path& file) {
           // The edited image's name is not computed here, so any .webp directly in the media
           // folder counts; the setup puts only .png files there.
           return file.parent_path() == media() && file.extension() == ".webp";
         }},
        {"a file of the library",
         [this, incoming] {
           return call("upload_file_asset_to_r2_api",
                       R"({"projectName":"site","projectId":1,"srcPathOpt":)" +
                           json_text((incoming / "Report.pdf").string()) + "}");
         },
         {build() / "files"},
         [this] { return table("file_assets"); },
         named(build() / "files" / "documents" / (report_hash + ".pdf"))},
        {"the size variants of an image a saved post shows",
         [this, shown_hash] {
           return call("save_article_and_assets_api",
                       R"({"projectName":"site","article":{"id":3,"content":"<img data-hash=\")" +
                           shown_hash + R"(\">"}})");
         },
         {build() / "assets"},
         [this] { return table("project_assets"); },
         [this, shown_hash](const fs::path& file) {
           // Several variants match this, one for each size written, and the flush test then
           // follows the first of them to be renamed.
           return file.parent_path() == build() / "assets" / "media" &&
                  file.filename().string().starts_with(shown_hash + "_");
         },
         std::nullopt,
         true,
         true},
        {"an older published copy, compressed",
         [this] { return static_cast<bool>(backup::compress_copy(plain_copy())); },
         {backups()},
         none,
         named(fs::path(plain_copy().string() + ".gz"))},
        {"the site folder's written marker",
         [this] {
           // The entry's last field asks for a sync of the .wrangler folder itself before the
           // marker is renamed, since the marker vouches for what is already there.
           return call("write_text_file_command", R"({"path":)" + json_text(marker().string()) +
                                                      R"(,"content":"this write's token"})");
         },
         {build() / ".wrangler"},
         none,
         named(marker()),
         build() / ".wrangler"},
        {"a restore from a compressed generation",
         [this] {
           return static_cast<bool>(backup::restore_generation(site(), "site", "20250102_120000"));
         },
         {site()},
         none,
         named(project_db("site")),
         std::nullopt,
         false},
        {"a downloaded cloud generation",
         [this] {
           // Staged as the cloud restore stages it, which removes it on a failure.
           const fs::path downloaded = backups() / temporary_file_name("download");
           backup::TemporaryFile staged(downloaded);
           write_gzip(project_db("site"), downloaded);
           // Returning before release() leaves the staged file to its guard, so a failed adoption
           // must not leave a temporary name in the backups folder.
           if (!backup::adopt_downloaded_generation(site(), "site", "20250103_120000", downloaded))
             return false;
           staged.release();
           return true;
         },
         {backups()},
         none,
         named(backups() / backup::copy_file_name("20250103_120000", backup::CopyForm::compressed)),
         std::nullopt,
         false},
    };
  }
};

// Eight writers and four steps give 30 cases, as two writers skip the write step. State carries
// over from case to case, so both snapshots are taken afresh each time. The folder flush comes
// last because the rename is already done by then and the new file may stay; in front, it would
// leave the other steps a final file that already exists.
TEST_F(DurableWritesTest, AFailureAtAnyStepLeavesTheOldStateAndNoRecordOfAPartFile) {
  for (const Writer& writer : writers()) {
    for (DurableStep step :
         {DurableStep::write, DurableStep::sync, DurableStep::rename, DurableStep::sync_folder}) {
      // These writers never report a write step to the probe, so the assertion that the step came
      // would stop the test.
      if (step == DurableStep::write && !writer.writes_through_helper) continue;
      const std::string where = fmt::format("{}, failing at {}", writer.name, step_name(step));
      const auto files_before = files_in(writer.folders);
      const std::string records_before = writer.records();
      bool succeeded = false;
      fs::path probe_failed_file;
      {
        // The probe lives only for the run, so the checks after this block are not recorded or
        // failed; the failed path is copied out before it goes.
        const StepProbe probe(step);
        succeeded = writer.run();
        // Without this a writer that never reaches the step would prove nothing. The assertion
        // ends the whole test, not just this case.
        ASSERT_TRUE(probe.failed()) << where << ": the step never came";
        probe_failed_file = probe.failed_file();
      }
      EXPECT_FALSE(succeeded) << where << ": reported as done";
      EXPECT_EQ(writer.records(), records_before) << where;
      const auto files_after = files_in(writer.folders);
      EXPECT_FALSE(has_temporary_file(files_after)) << where;
      // Before the rename the final name still holds what it held; after it,
      // the new file is whole, and nothing names it yet.
      if (step == DurableStep::sync_folder) continue;
      // A writer of a single file must leave its folders byte for byte as they were, which also
      // rules out stray extra files.
      if (!writer.others_may_land) {
        EXPECT_EQ(files_after, files_before) << where;
        continue;
      }
      const fs::path failed = probe_failed_file;
      // The file whose step failed must be neither added nor removed. If one of four variants
      // fails, the other three may appear, but this name must be as present or absent as before.
      EXPECT_EQ(files_after.contains(failed.string()), files_before.contains(failed.string()))
          << where << ": " << failed;
      // Files with unchanged bytes are passed over; whatever is new or altered has to be a
      // complete variant.
      for (const auto& [file, bytes] : files_after)
        if (!files_before.contains(file) || files_before.at(file) != bytes)
          EXPECT_TRUE(media::is_whole_variant_file(file)) << where << ": " << file;
    }
  }
}

// Runs each writer once without a fault and splits its events at the rename of its final file. For
// X the order sync X, rename X, sync_folder X passes; a sync that comes only after the rename
// falls in the second half and does not count.
TEST_F(DurableWritesTest, EachWriterFlushesItsFileBeforeTheNameAndTheFolderAfter) {
  for (const Writer& writer : writers()) {
    const StepProbe probe;
    ASSERT_TRUE(writer.run()) << writer.name;
    const std::vector<Event> events = probe.events();
    const auto renamed = std::find_if(events.begin(), events.end(), [&](const Event& event) {
      return event.step == DurableStep::rename && writer.is_final(event.file);
    });
    ASSERT_NE(renamed, events.end()) << writer.name << ": its file is not renamed durably";
    const fs::path final_file = renamed->file;
    EXPECT_TRUE(fs::exists(final_file)) << writer.name;
    // The range is half open, so a search up to `renamed` leaves the rename itself out.
    auto seen = [&](auto first, auto last, DurableStep step, const fs::path& file) {
      return std::any_of(first, last, [&](const Event& event) {
        return event.step == step && event.file == file;
      });
    };
    // The sync is expected under the final name, even though the file does not have that name yet.
    EXPECT_TRUE(seen(events.begin(), renamed, DurableStep::sync, final_file))
        << writer.name << ": not flushed before its name";
    EXPECT_TRUE(seen(renamed, events.end(), DurableStep::sync_folder, final_file))
        << writer.name << ": its folder is not flushed after";
    if (writer.flushed_first)
      EXPECT_TRUE(seen(events.begin(), renamed, DurableStep::sync, *writer.flushed_first))
          << writer.name << ": what it vouches for is not flushed first";
  }
}

// A file flushed into a folder that is itself new is lost with the folder if
// the folder's own name is not flushed into its parent: each folder the
// user's first import, first upload or a new site makes is flushed there.
TEST_F(DurableWritesTest, EachNewFolderIsFlushedIntoItsParent) {
  // The project row is inserted directly instead of through writers(), whose setup would already
  // create the media and build folders that must be new here.
  ASSERT_TRUE(
      db.execute("INSERT INTO projects (name, site_title, project_id) VALUES ('site', 'Site', 1)"));
  const fs::path incoming = home.roaming() / "incoming";
  write_bytes(incoming / "photo.png",
              read_bytes(fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/media/photo.png"));
  write_bytes(incoming / "Report.pdf", "%PDF-1.4 a small report");
  const struct {
    std::string name;
    std::function<bool()> run;
    // Folders in the order they are made, outermost first. Each needs its own flush, since a lost
    // outer folder takes the inner ones with it.
    std::vector<fs::path> made;
  } cases[] = {
      {"the first import",
       [&] {
         return call("add_media_asset_api", R"({"projectName":"site","srcPathOpt":)" +
                                                json_text((incoming / "photo.png").string()) + "}");
       },
       {site() / "assets", media()}},
      {"the first upload of a document",
       [&] {
         return call("upload_file_asset_to_r2_api",
                     R"({"projectName":"site","projectId":1,"srcPathOpt":)" +
                         json_text((incoming / "Report.pdf").string()) + "}");
       },
       {build(), build() / "files", build() / "files" / "documents"}},
      {"a new site",
       [&] {
         // Uses project id 2 because the row inserted above already has id 1.
         return call("create_new_project_api",
                     R"({"projectName":"shore","lang":"en","blogData":{"project_id":2,)"
                     R"("site_title":"Shore","custom_site_data":{},"articles":[]}})");
       },
       {project_folder("shore")}},
  };
  for (const auto& [name, run, made] : cases) {
    // Checked just before each run, so it also catches an earlier case that made the folder; there
    // would then be no creation to observe.
    for (const fs::path& folder : made) ASSERT_FALSE(fs::exists(folder)) << name << " " << folder;
    const StepProbe probe;
    ASSERT_TRUE(run()) << name;
    const std::vector<Event> events = probe.events();
    for (const fs::path& folder : made) {
      EXPECT_TRUE(fs::is_directory(folder)) << name << " " << folder;
      EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                              [&](const Event& event) {
                                // An event for `folder` itself means its name was flushed into its
                                // parent. One for a file inside it would only show that the file's
                                // name was flushed into `folder`.
                                return event.step == DurableStep::sync_folder &&
                                       event.file == folder;
                              }))
          << name << ": " << folder << " is not flushed into its parent";
    }
  }
}

}  // namespace
}  // namespace quorvane::testing
