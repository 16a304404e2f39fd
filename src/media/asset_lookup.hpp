#pragma once
// Looking up an original's file name in the asset dictionary.

#include <string>
#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::media {

// The original file name of `hash` as recorded in assets_dictionary, through
// the connection's statement cache. Fails with the database layer's text when
// there is no row ("Query returned no rows"), when target_format is NULL, not
// an integer or outside 32 bits, or when the statement cannot be prepared.
Result<std::string> resolve_asset_file_name(storage::Connection& connection, std::string_view hash);

}  // namespace quorvane::media
