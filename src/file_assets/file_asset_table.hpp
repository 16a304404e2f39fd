#pragma once
// The rows of the table `file_assets` of a project database. The listing, the
// upload and the explicit initialisation make the table when it is missing
// (storage/file_asset_schema.hpp); deletion never does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_assets/file_asset.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::file_assets {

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
