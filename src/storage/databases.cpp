/*
 * Joins a resolved folder with a fixed file name and hands the path to Connection::open, so a
 * failed folder lookup is returned before any database is opened.
 */
#include "storage/databases.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/folders/folders.hpp"

namespace quorvane::storage {

Result<std::filesystem::path> project_db_path(std::string_view project_name) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  return folder / project_database_file;
}

Result<std::filesystem::path> global_db_path() {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  return folder / global_database_file;
}

Result<Connection> open_project_db(std::string_view project_name, IfMissing if_missing) {
  QV_TRY_ASSIGN(auto path, project_db_path(project_name));
  if (if_missing == IfMissing::fail) {
    std::error_code error;
    // This overload reports errors through `error` instead of throwing; a path that cannot be
    // examined yields false too and gets the same answer as a missing file.
    if (!std::filesystem::exists(path, error)) {
      return fail(fmt::format("Database file not found at: {}", path.string()));
    }
  }
  return Connection::open(path, OpenMode::read_write_create);
}

Result<Connection> open_global_db() {
  QV_TRY_ASSIGN(auto path, global_db_path());
  return Connection::open(path, OpenMode::read_write_create);
}

Result<Connection> open_db_by_type(std::string_view project_name, std::string_view db_type) {
  // `project_name` plays no part here; "Global" or an empty type falls through to the project
  // database.
  if (db_type == "global") return open_global_db();
  return open_project_db(project_name, IfMissing::fail);
}

}  // namespace quorvane::storage
