#include "backup/local_backup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include "backup/database_copy.hpp"
#include "backup/deployed_copies.hpp"
#include "backup/gzip_file.hpp"
#include "platform/folders/folders.hpp"
#include "storage/connection.hpp"
#include "storage/databases.hpp"
#include "storage/project_schema.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;
using storage::Connection;
using storage::OpenMode;

constexpr std::uint64_t kibibyte = 1024;
constexpr std::uint64_t mebibyte = 1024 * 1024;

std::vector<fs::path> copies_in(const fs::path& backups) {
  return list_prefixed_files(backups).value_or(std::vector<fs::path>());
}

std::string name_of(const fs::path& path) {
  return path.filename().string();
}

bool has_form(const fs::path& path, CopyForm form) {
  return written_copy_timestamp(name_of(path), form).has_value();
}

std::vector<fs::path> sorted_by_name(std::vector<fs::path> files) {
  std::sort(files.begin(), files.end(), [](const fs::path& left, const fs::path& right) {
    return name_of(left) < name_of(right);
  });
  return files;
}

bool is_path_character_allowed(char c) {
  return c != '/' && c != '\\' && c != ':' && c != '\0';
}

std::optional<std::int32_t> as_int32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// ---- Restore ----

ErrorText damaged_copy_text(std::string_view timestamp, std::string_view detail) {
  return fmt::format("ERR_BACKUP_DAMAGED: the backup {} cannot be restored: {}", timestamp, detail);
}

bool is_regular_here(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// The copy of the generation that a restore may read: a regular file directly
// in the backups folder, which is itself no link. A link planted under a
// generation's name would otherwise make any SQLite file the project database.
std::optional<fs::path> generation_file(const fs::path& backups, std::string_view timestamp) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(backups, error))) return std::nullopt;
  for (CopyForm form : {CopyForm::plain, CopyForm::compressed}) {
    const fs::path file = backups / copy_file_name(timestamp, form);
    if (is_regular_here(file)) return file;
  }
  return std::nullopt;
}

// Writes the chosen generation into `staging`.
Status stage_generation(const fs::path& generation, const fs::path& staging) {
  if (name_of(generation).ends_with(compressed_ending))
    return gunzip_file(generation, staging, largest_restored_database);
  return copy_database(generation, staging);
}

bool has_journal(const fs::path& database) {
  std::error_code error;
  return fs::exists(fs::path(database.string() + "-journal"), error);
}

// Saves the database about to be replaced. A journal beside it may be hot (a
// writer ended mid-transaction): the copy then reads the database read-write,
// so that SQLite rolls the journal back first, and is refused when even that
// fails, since the raw bytes would be a torn file. Without a journal, a
// database SQLite can no longer read is still kept, as its bytes.
Status keep_pre_restore_copy(const fs::path& database, const fs::path& backups) {
  std::error_code error;
  fs::create_directories(backups, error);
  if (error) return fail(io_error_text(error));
  QV_TRY_ASSIGN(fs::path staging, make_temporary_file(backups, "pre-restore"));
  TemporaryFile staged(staging);
  if (has_journal(database)) {
    if (auto copied = copy_database(database, staging, SourceAccess::recover_journal); !copied)
      return fail(fmt::format(
          "ERR_PRE_RESTORE_COPY_FAILED: the current database cannot be copied consistently: {}",
          copied.error()));
  } else if (!copy_database(database, staging)) {
    fs::copy_file(database, staging, fs::copy_options::overwrite_existing, error);
    if (error) return fail(io_error_text(error));
  }
  // The database it stands for is replaced next: the copy must be on the disk
  // (each placing flushes it first, and the folder after).
  const std::string stamp = local_timestamp_now();
  for (int attempt = 1;; ++attempt) {
    const std::string suffix = attempt == 1 ? "" : fmt::format("_{}", attempt);
    const fs::path target =
        backups / fmt::format("{}{}{}{}", pre_restore_prefix, stamp, suffix, plain_ending);
    QV_TRY_ASSIGN(bool placed, rename_without_replacing(staging, target));
    if (placed) break;
  }
  staged.release();
  return {};
}

void prune_pre_restore_copies(const fs::path& backups) {
  std::vector<fs::path> copies;
  std::error_code error;
  for (fs::directory_iterator entries(backups, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = name_of(entries->path());
    if (name.starts_with(pre_restore_prefix) && name.ends_with(plain_ending))
      copies.push_back(entries->path());
  }
  delete_oldest(copies, pre_restore_limit);
}

// The account the site belongs to: the one its database names, else the
// selected account, whose folder holds it.
std::string site_account(const fs::path& project_folder, std::string_view project_name) {
  const fs::path database = project_folder / storage::project_database_file;
  std::error_code error;
  if (fs::exists(database, error)) {
    if (auto db = Connection::open(database, OpenMode::read_only)) {
      auto select = db->prepare("SELECT account_id FROM projects WHERE name = ?1");
      if (select && select->bind(1, project_name) && select->step().value_or(false) &&
          !select->column_is_null(0) && !select->column_bytes(0).empty())
        return select->column_bytes(0);
    }
  }
  return folders::read_selected_account_id();
}

void remove_stale_journals(const fs::path& database) {
  for (std::string_view ending : {"-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(fs::path(database.string() + std::string(ending)), ignored);
  }
}

}  // namespace

// ---- Readers ----

std::vector<std::string> backup_history(const fs::path& project_folder) {
  std::vector<std::string> timestamps;
  for (const fs::path& file : copies_in(project_folder / backups_folder)) {
    std::string timestamp = history_timestamp(name_of(file));
    if (!timestamp.empty()) timestamps.push_back(std::move(timestamp));
  }
  std::sort(timestamps.begin(), timestamps.end(), std::greater<>());
  timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
  return timestamps;
}

BackupSizes backup_sizes(const fs::path& project_folder) {
  BackupSizes sizes;
  for (const fs::path& file : copies_in(project_folder / backups_folder)) {
    std::string timestamp = history_timestamp(name_of(file));
    if (timestamp.empty()) continue;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) continue;
    sizes.items.push_back({std::move(timestamp), size});
    sizes.total_bytes += size;
  }
  std::stable_sort(sizes.items.begin(), sizes.items.end(),
                   [](const BackupSizeItem& left, const BackupSizeItem& right) {
                     return left.timestamp > right.timestamp;
                   });
  return sizes;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < mebibyte) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kibibyte);
  return fmt::format("{:.2f} MB", static_cast<double>(bytes) / mebibyte);
}

std::string to_json(const BackupSizes& sizes) {
  std::string out = fmt::format(R"({{"total_bytes":{},"formatted_total":)", sizes.total_bytes);
  json::append_string(out, size_text(sizes.total_bytes));
  out += R"(,"items":[)";
  for (std::size_t index = 0; index < sizes.items.size(); ++index) {
    const BackupSizeItem& item = sizes.items[index];
    if (index > 0) out += ',';
    out += R"({"timestamp":)";
    json::append_string(out, item.timestamp);
    out += fmt::format(R"(,"size_bytes":{},"formatted_size":)", item.size_bytes);
    json::append_string(out, size_text(item.size_bytes));
    out += '}';
  }
  out += "]}";
  return out;
}

Result<std::map<std::int64_t, std::int32_t>> deployed_statuses(const fs::path& project_folder) {
  std::map<std::int64_t, std::int32_t> statuses;
  auto copy = storage::newest_deployed_copy(project_folder);
  if (!copy) return statuses;
  QV_TRY_ASSIGN(auto db, Connection::open(*copy, OpenMode::read_only));
  QV_TRY_ASSIGN(auto rows, db.prepare("SELECT id, status FROM articles"));
  for (;;) {
    QV_TRY_ASSIGN(bool row, rows.step());
    if (!row) break;
    if (rows.column_type(0) != SQLITE_INTEGER || rows.column_type(1) != SQLITE_INTEGER) continue;
    auto status = as_int32(rows.column_int64(1));
    if (!status) continue;
    statuses[rows.column_int64(0)] = *status;
  }
  return statuses;
}

namespace {

// Stages the generation into a new temporary file of the project folder and
// checks it; the caller owns the file.
Result<fs::path> staged_generation(const fs::path& project_folder, std::string_view project_name,
                                   std::string_view timestamp, std::string_view stem) {
  if (!std::all_of(timestamp.begin(), timestamp.end(), is_path_character_allowed))
    return fail(std::string(not_found_text));
  const std::optional<fs::path> generation =
      generation_file(project_folder / backups_folder, timestamp);
  if (!generation) return fail(std::string(not_found_text));
  QV_TRY_ASSIGN(fs::path staging_path, make_temporary_file(project_folder, stem));
  TemporaryFile staging(staging_path);
  if (auto staged = stage_generation(*generation, staging_path); !staged)
    return fail(damaged_copy_text(timestamp, staged.error()));
  if (auto checked = check_restorable_database(staging_path, project_name,
                                               site_account(project_folder, project_name));
      !checked)
    return fail(damaged_copy_text(timestamp, checked.error()));
  staging.release();
  return staging_path;
}

}  // namespace

Status read_generation(const fs::path& project_folder, std::string_view project_name,
                       std::string_view timestamp,
                       const std::function<Status(const fs::path&)>& read) {
  QV_TRY_ASSIGN(fs::path staging_path,
                staged_generation(project_folder, project_name, timestamp, "browse"));
  TemporaryFile staging(staging_path);
  return read(staging_path);
}

Status restore_generation(const fs::path& project_folder, std::string_view project_name,
                          std::string_view timestamp) {
  const fs::path backups = project_folder / backups_folder;
  const fs::path database = project_folder / storage::project_database_file;
  std::error_code error;
  QV_TRY_ASSIGN(fs::path staging_path,
                staged_generation(project_folder, project_name, timestamp, "restore"));
  TemporaryFile staging(staging_path);

  if (fs::exists(database, error)) {
    QV_TRY(keep_pre_restore_copy(database, backups));
    prune_pre_restore_copies(backups);
  }
  // The old file's journal would be rolled back into the new content by the
  // next connection: it must go before the new file takes the name.
  remove_stale_journals(database);
  QV_TRY(replace_file_durably(staging_path, database));
  staging.release();
  return {};
}

Status adopt_downloaded_generation(const fs::path& project_folder, std::string_view project_name,
                                   std::string_view timestamp, const fs::path& downloaded) {
  if (!is_well_formed_timestamp(timestamp)) return fail(std::string(not_found_text));
  QV_TRY_ASSIGN(fs::path staging_path, make_temporary_file(project_folder, "verify"));
  TemporaryFile staging(staging_path);
  if (auto unpacked = gunzip_file(downloaded, staging_path, largest_restored_database); !unpacked)
    return fail(damaged_copy_text(timestamp, unpacked.error()));
  if (auto checked = check_restorable_database(staging_path, project_name,
                                               site_account(project_folder, project_name));
      !checked)
    return fail(damaged_copy_text(timestamp, checked.error()));
  const fs::path target =
      project_folder / backups_folder / copy_file_name(timestamp, CopyForm::compressed);
  // Kept as a generation, and restored from next: whole on the disk first.
  QV_TRY_ASSIGN(bool placed, rename_without_replacing(downloaded, target));
  if (!placed) {
    std::error_code ignored;
    fs::remove(downloaded, ignored);
  }
  return {};
}

// A sound but empty file is a valid empty database, and a sound database of
// another site (the same schema) would silently replace this site's posts:
// neither may take the site database's place.
//
// A copy brings data, never behaviour: a trigger, a view or a changed table or
// index of its own would run inside every later save of the site.
Status check_restorable_database(const fs::path& path, std::string_view project_name,
                                 std::string_view account_id) {
  QV_TRY(check_database_integrity(path));
  QV_TRY_ASSIGN(auto db, Connection::open(path, OpenMode::read_only));
  QV_TRY_ASSIGN(auto projects, db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                          "name = 'projects'"));
  QV_TRY_ASSIGN(bool has_projects, projects.step());
  if (!has_projects) return fail("it holds no project");
  QV_TRY(storage::check_project_tables(db));
  QV_TRY(storage::check_project_schema_objects(db));
  // This site's row first, when there is one.
  QV_TRY_ASSIGN(auto rows, db.prepare("SELECT name, account_id FROM projects ORDER BY name = ?1 "
                                      "DESC LIMIT 1"));
  QV_TRY(rows.bind(1, project_name));
  QV_TRY_ASSIGN(bool has_row, rows.step());
  if (!has_row) return fail("it holds no project");
  const std::string named = rows.column_bytes(0);
  if (named != project_name) return fail(fmt::format("it is the copy of the site \"{}\"", named));
  const std::string account = rows.column_is_null(1) ? std::string() : rows.column_bytes(1);
  if (!account.empty() && !account_id.empty() && account != account_id)
    return fail(fmt::format("it is the copy of the site \"{}\" of another account", named));
  return {};
}

// ---- The commit's file work ----

Status compress_copy(const fs::path& plain_copy) {
  const fs::path compressed = fs::path(plain_copy.string() + ".gz");
  QV_TRY_ASSIGN(DurableFile file, DurableFile::create(compressed));
  QV_TRY(gzip_file(plain_copy, [&file](std::string_view bytes) { return file.write(bytes); }));
  // The plain generation may go only once the compressed one is on the disk.
  QV_TRY(file.commit());
  std::error_code error;
  fs::remove(plain_copy, error);
  return {};
}

std::vector<fs::path> plain_copies(const fs::path& backups) {
  std::vector<fs::path> plain;
  for (fs::path& file : copies_in(backups))
    if (has_form(file, CopyForm::plain)) plain.push_back(std::move(file));
  return sorted_by_name(std::move(plain));
}

Status keep_built_copy(Connection& source, const fs::path& project_folder) {
  const fs::path backups = project_folder / backups_folder;
  std::error_code error;
  fs::create_directories(backups, error);
  if (error) return fail(io_error_text(error));
  QV_TRY_ASSIGN(fs::path staging_path, make_temporary_file(backups, "built"));
  TemporaryFile staging(staging_path);
  QV_TRY(copy_open_database(source, staging_path));
  fs::rename(staging_path, backups / built_copy_file, error);
  if (error) return fail(io_error_text(error));
  staging.release();
  return {};
}

Status write_new_copy(const fs::path& project_folder, NewCopySource source) {
  const fs::path database = project_folder / storage::project_database_file;
  const fs::path backups = project_folder / backups_folder;
  std::error_code error;
  if (!fs::exists(database, error)) return {};
  QV_TRY_ASSIGN(fs::path staging_path, make_temporary_file(backups, "deployed"));
  TemporaryFile staging(staging_path);
  if (source == NewCopySource::built_copy) {
    // Taken over by a rename, so that a second commit cannot record it again.
    fs::rename(backups / built_copy_file, staging_path, error);
    if (error == std::errc::no_such_file_or_directory)
      return fail(std::string(built_copy_missing_text));
    if (error) return fail(io_error_text(error));
  } else {
    QV_TRY(copy_database(database, staging_path));
  }
  // Another commit may take the same second meanwhile: then the next one is used.
  std::string timestamp = next_copy_timestamp(backups, local_timestamp_now());
  for (;;) {
    bool placed = false;
    if (!fs::exists(backups / copy_file_name(timestamp, CopyForm::compressed), error)) {
      QV_TRY_ASSIGN(placed,
                    rename_without_replacing(staging_path,
                                             backups / copy_file_name(timestamp, CopyForm::plain)));
    }
    if (placed) break;
    auto later = timestamp_plus_one_second(timestamp);
    if (!later) return fail(fmt::format("the time {} cannot be used in a copy's name", timestamp));
    timestamp = std::move(*later);
  }
  staging.release();
  return {};
}

void prune_compressed_copies(const fs::path& backups) {
  std::vector<fs::path> compressed;
  for (fs::path& file : copies_in(backups))
    if (name_of(file).ends_with(compressed_ending)) compressed.push_back(std::move(file));
  delete_oldest(compressed, local_compressed_limit);
}

}  // namespace quorvane::backup
