#pragma once
// The local side of the deployed copies: reading the history, sizes and
// deployed statuses, restoring a generation, and the commit's file work
// (compressing earlier copies, writing the new copy, pruning).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::backup {

inline constexpr std::size_t local_compressed_limit = 10;
inline constexpr std::size_t pre_restore_limit = 10;
inline constexpr std::string_view pre_restore_prefix = "pre_restore_";
inline constexpr std::string_view not_found_text = "ERR_GENERATION_BACKUP_NOT_FOUND";
// The largest database a compressed generation may unpack to. A site's text
// stays far below it; a crafted member of a few kilobytes would not.
inline constexpr std::uint64_t largest_restored_database = std::uint64_t{512} * 1024 * 1024;

// ---- Readers ----

// The generations' timestamps, newest first, each once. Empty when the folder
// cannot be listed.
std::vector<std::string> backup_history(const std::filesystem::path& project_folder);

struct BackupSizeItem {
  std::string timestamp;
  std::uint64_t size_bytes = 0;
};

struct BackupSizes {
  std::uint64_t total_bytes = 0;
  std::vector<BackupSizeItem> items;  // one per copy (both forms of a generation), newest first
};

// Sizes of the copies whose size can be read; none when the folder cannot be
// listed.
BackupSizes backup_sizes(const std::filesystem::path& project_folder);

// "1.5 KB" below 1 MiB, "1.50 MB" from there on.
std::string size_text(std::uint64_t bytes);

// {total_bytes, formatted_total, items: [{timestamp, size_bytes, formatted_size}]}
// in that member order.
std::string to_json(const BackupSizes& sizes);

// Article id to status as last deployed, read from the newest plain copy
// (opened read-only); empty when there is none. Rows whose id or status is not
// an integer of the range are left out. Fails with the database's text.
Result<std::map<std::int64_t, std::int32_t>> deployed_statuses(
    const std::filesystem::path& project_folder);

// Puts the generation `timestamp` (its plain copy when there is one, else its
// compressed copy) in place of the database of the site `project_name`. The
// content is first written to a temporary file beside the database and checked
// (see check_restorable_database); the current
// database is kept in the backups folder as "pre_restore_<time>.db"; only then
// is it replaced (the new file flushed, renamed and its folder flushed, so that
// a power cut leaves the old database or the whole new one), and a journal
// left by the old file is removed so that it cannot be played into the new
// one. On any failure the database is untouched.
Status restore_generation(const std::filesystem::path& project_folder,
                          std::string_view project_name, std::string_view timestamp);

// Hands a checked copy of the generation `timestamp` (plain or compressed) to
// `read` as a temporary file beside the backups, removed afterwards; the project
// database is never touched. Fails with ERR_GENERATION_BACKUP_NOT_FOUND, the
// damaged-copy text or what `read` fails with.
Status read_generation(const std::filesystem::path& project_folder, std::string_view project_name,
                       std::string_view timestamp,
                       const std::function<Status(const std::filesystem::path&)>& read);

// Takes `downloaded` (a compressed copy fetched from the cloud, in the backups
// folder) as the generation `timestamp` once it decompresses into a database
// that check_restorable_database accepts for `project_name`; `downloaded` is
// then gone. A local copy of that generation
// already there is kept and `downloaded` removed. Fails with the damaged-copy
// text (the file stays for the caller to remove) or the file system's text.
Status adopt_downloaded_generation(const std::filesystem::path& project_folder,
                                   std::string_view project_name, std::string_view timestamp,
                                   const std::filesystem::path& downloaded);

// Whether the database at `path` may take the place of the database of the
// site `project_name` of the account `account_id` (empty: any): SQLite's
// integrity check passes, it holds every table and column of the project
// schema (storage::required_project_tables) and nothing the schema does not
// make (storage::check_project_schema_objects), and its project row is this
// site's, of no other account. Fails with what is wrong: SQLite's text, "it
// holds no project", "it has no table …", "its table … has no column …", "it
// holds the trigger …", "it is the copy of the site \"…\"" or "it is the copy
// of the site \"…\" of another account".
Status check_restorable_database(const std::filesystem::path& path, std::string_view project_name,
                                 std::string_view account_id);

// ---- The commit's file work ----

// Compresses one plain copy to the same name plus ".gz" (through a temporary
// file, so a half-written member never carries a copy's name) and deletes the
// plain file; a failed delete is ignored. Fails with the file system's text,
// the plain copy then still in place.
Status compress_copy(const std::filesystem::path& plain_copy);

// The plain copies in `backups`, oldest first (a folder that cannot be listed
// has none).
std::vector<std::filesystem::path> plain_copies(const std::filesystem::path& backups);

// The copy of the project database that the last publish's build read, kept in
// the backups folder until that publish records it as the published copy. A
// temporary name of the program's form (temporary_file_name), with a fixed
// ending: a start that finds it finds it left by a program that has ended.
inline constexpr std::string_view built_copy_file = ".qv-tmp~built-copy~0000000000000000";
inline constexpr std::string_view built_copy_missing_text = "ERR_BUILT_COPY_MISSING";

// Keeps what `source` (the project database, inside the build's read
// transaction) holds as the built copy, replacing an earlier one; the old one
// stays when this fails. Fails with the database's or file system's text.
Status keep_built_copy(storage::Connection& source, const std::filesystem::path& project_folder);

// Where the newest plain copy comes from: the project database as it is now,
// or the built copy (which the copy then consumes). A save made while a
// publish runs is then in the database but not in the published copy, so the
// next review still lists it.
enum class NewCopySource : std::uint8_t { live_database, built_copy };

// Copies the project database (or moves the built copy) into `backups` as the
// newest plain copy under a timestamp of its own (see next_copy_timestamp).
// Nothing is done when the live database does not exist. Fails with the
// database's or file system's text, or "ERR_BUILT_COPY_MISSING" when the built
// copy was asked for and there is none.
Status write_new_copy(const std::filesystem::path& project_folder,
                      NewCopySource source = NewCopySource::live_database);

// Keeps the 10 newest compressed copies.
void prune_compressed_copies(const std::filesystem::path& backups);

}  // namespace quorvane::backup
