/*
 * Copies SQLite databases through the online backup API, checks them, and supplies the temporary
 * files that copies are staged in. Copying by path only opens the source in the chosen mode;
 * copy_open_database then does the work with the Backup guard. In local_backup.cpp a staged copy
 * starts with make_temporary_file, is guarded by TemporaryFile while it is filled, and is released
 * once it has its final name.
 */
#include "backup/database_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "storage/connection.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;
using storage::Connection;
using storage::OpenMode;

// Finishes the backup on every early return. SQLite wants a backup finished before its destination
// connection closes, so the guard must be declared after both connections, as copy_open_database
// does.
class Backup {
 public:
  Backup(Connection& destination, Connection& source)
      : backup_(sqlite3_backup_init(destination.handle(), "main", source.handle(), "main")) {}
  ~Backup() {
    if (backup_ != nullptr) sqlite3_backup_finish(backup_);
  }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  sqlite3_backup* handle() const { return backup_; }
  // Finishing reports the first failure of the steps.
  int finish() {
    int code = sqlite3_backup_finish(backup_);
    // Cleared so that the destructor does not finish the same handle a second time.
    backup_ = nullptr;
    return code;
  }

 private:
  sqlite3_backup* backup_;
};

}  // namespace

Status copy_database(const fs::path& source, const fs::path& destination, SourceAccess access) {
  QV_TRY_ASSIGN(auto from,
                Connection::open(source, access == SourceAccess::read_only ? OpenMode::read_only
                                                                           : OpenMode::read_write));
  return copy_open_database(from, destination);
}

Status copy_open_database(Connection& from, const fs::path& destination) {
  QV_TRY_ASSIGN(auto to, Connection::open(destination, OpenMode::read_write_create));
  Backup backup(to, from);
  // sqlite3_backup_init leaves its error in the destination connection, hence the text of `to`.
  if (backup.handle() == nullptr) return fail(to.error_text());
  // One step copies every page; a writer holding its lock is waited for by the
  // source connection's busy time-out.
  int code = sqlite3_backup_step(backup.handle(), -1);
  if (code != SQLITE_DONE) return fail(storage::sqlite_error_text(to.handle(), code));
  code = backup.finish();
  if (code != SQLITE_OK) return fail(storage::sqlite_error_text(to.handle(), code));
  return {};
}

Status check_database_integrity(const fs::path& path) {
  QV_TRY_ASSIGN(auto db, Connection::open(path, OpenMode::read_only));
  QV_TRY_ASSIGN(auto check, db.prepare("PRAGMA integrity_check"));
  QV_TRY_ASSIGN(bool row, check.step());
  if (!row) return fail("the integrity check gave no answer");
  const std::string verdict = check.column_bytes(0);
  // A sound database answers with the single row "ok"; any other first row already describes a
  // problem, so later rows are not read.
  if (verdict != "ok") return fail(verdict);
  return {};
}

Result<fs::path> make_temporary_file(const fs::path& folder, std::string_view purpose) {
  const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.is_open()) return fail(last_os_error_text());
  QV_TRY_ASSIGN(TemporaryFileName created, create_temporary_file_in(opened.get(), purpose, 0600));
  return folder / created.name;
}

Result<bool> rename_without_replacing(const fs::path& file, const fs::path& target) {
  return place_file_durably_if_free(file, target);
}

TemporaryFile::~TemporaryFile() {
  // An empty path is the mark that release() leaves.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
  // A copy cut short can leave SQLite's rollback journal beside the file.
  fs::remove(fs::path(path_.string() + "-journal"), ignored);
}

}  // namespace quorvane::backup
