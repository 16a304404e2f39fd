#pragma once
// The table `file_assets` of a project database. It is not part of the
// project's schema: the listing, the upload and the explicit initialisation
// create it when it is missing; deletion never does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_assets/file_asset.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::file_assets {

// CREATE TABLE IF NOT EXISTS, then the ALTER that adds `storage_type` to a table
// made before that column existed. Fails with the database's text; the ALTER's
// "duplicate column name" (the usual case) is no failure.
Status create_file_assets_table(storage::Connection& db);
// The same plus the index on (project_id, category).
Status initialize_file_assets_table(storage::Connection& db);

// The rows of `project_id`, newest first. `category`, when present and neither
// blank nor exactly "all", is trimmed and compared exactly. Fails only when the
// statement cannot be prepared; an unreadable row is left out, and a failing
// step ends the list with the rows read so far.
Result<std::vector<FileAsset>> list_file_assets(storage::Connection& db, std::int64_t project_id,
                                                const std::optional<std::string>& category);

// Inserts `asset` (its id is ignored) and answers it with the new row id.
Result<FileAsset> insert_file_asset(storage::Connection& db, FileAsset asset);

// One stored copy of a file asset: the same bytes uploaded under another
// extension are another copy, with rows of their own.
struct StoredCopy {
  std::int64_t project_id = 0;
  std::string_view file_hash;
  std::string_view extension;
  std::string_view category;
};

// The storage type of the first row of the copy; none when there is no row or
// the table cannot be read.
std::optional<std::string> find_storage_type(storage::Connection& db, const StoredCopy& copy);

// Deletes every row of the copy; answers the number deleted.
Result<std::int64_t> delete_file_asset_rows(storage::Connection& db, const StoredCopy& copy);

}  // namespace quorvane::file_assets
