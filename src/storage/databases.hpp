#pragma once
// The system's database files and the ways commands open them. Each call
// resolves the folders anew and opens a new connection that the caller owns.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

inline constexpr std::string_view project_database_file = "project_local.db";
inline constexpr std::string_view global_database_file = "global_assets.db";

enum class IfMissing : std::uint8_t {
  fail,    // answer "Database file not found at: {}" and create nothing
  create,  // create the file (its folder must exist)
};

// `project_local.db` in the project folder of the selected account.
Result<std::filesystem::path> project_db_path(std::string_view project_name);
// `global_assets.db` directly in the application-data folder.
Result<std::filesystem::path> global_db_path();

// Opens the project database. With IfMissing::fail a missing file answers
// "Database file not found at: {path}"; only the schema command creates one.
Result<Connection> open_project_db(std::string_view project_name, IfMissing if_missing);
// Opens `global_assets.db`, creating the file (not its tables) when missing.
Result<Connection> open_global_db();
// "global" (exactly) opens the global database; anything else the project
// database of `project_name`, which must exist.
Result<Connection> open_db_by_type(std::string_view project_name, std::string_view db_type);

}  // namespace quorvane::storage
