#pragma once
// The rows by which a project knows an asset: its dictionary row
// (assets_dictionary) and the links of articles to it (project_assets).

#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Forgets the asset `asset_hash` in an open project database: first its links,
// then its dictionary row. The second delete is tried even when the first
// fails, so that as much as can go goes; answers the first failure's text.
// The caller's transaction, if any, holds both.
Status forget_asset(Connection& project, std::string_view asset_hash);

}  // namespace quorvane::storage
