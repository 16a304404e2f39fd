#pragma once
// Copies of SQLite database files made through SQLite's online backup, so that
// a copy is always a consistent database even while another connection writes,
// and the check a copy must pass before it may replace a live database.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::backup {

// How the source of a copy is opened.
enum class SourceAccess : std::uint8_t {
  read_only,        // never changes the source; a hot journal makes the copy fail
  recover_journal,  // read-write, so that SQLite first rolls back a hot journal
};

// Copies the database `source` page by page into `destination`, which is
// created or overwritten. Fails with the database's text.
Status copy_database(const std::filesystem::path& source, const std::filesystem::path& destination,
                     SourceAccess access = SourceAccess::read_only);

// Copies the database open on `source` page by page into `destination`, which
// is created or overwritten. Inside a transaction of `source` the copy is what
// that transaction reads, whatever other connections write meanwhile. Fails
// with the database's text.
Status copy_open_database(storage::Connection& source, const std::filesystem::path& destination);

// Opens `path` read-only and runs "PRAGMA integrity_check"; fails with the
// database's text or the first problem it reports.
Status check_database_integrity(const std::filesystem::path& path);

// A file that does not exist yet in `folder`, with a temporary name of the
// program's own form for `purpose` (temporary_file_name); the file is created
// empty (mode 0600) so that the name stays ours.
Result<std::filesystem::path> make_temporary_file(const std::filesystem::path& folder,
                                                  std::string_view purpose);

// Gives `file` the name `target` unless something already has that name;
// false then, and `file` stays. The file is flushed before it takes the name
// and the folder after (place_file_durably_if_free). Fails with the file
// system's text.
Result<bool> rename_without_replacing(const std::filesystem::path& file,
                                      const std::filesystem::path& target);

// Removes the file when dropped, unless released.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::backup
