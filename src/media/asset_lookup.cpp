/*
 * Turns a dictionary row into a file name: the format code stored for the hash is read, checked
 * against 32 bits and handed to original_asset_file_name.
 */
#include "media/asset_lookup.hpp"

#include <fmt/format.h>

#include <limits>

#include "media/asset_names.hpp"

namespace quorvane::media {

Result<std::string> resolve_asset_file_name(storage::Connection& connection,
                                            std::string_view hash) {
  QV_TRY_ASSIGN(
      auto statement,
      connection.cached("SELECT target_format FROM assets_dictionary WHERE asset_hash = ?1"));
  QV_TRY(statement.bind(1, hash));
  QV_TRY_ASSIGN(const bool has_row, statement.step());
  if (!has_row) return fail("Query returned no rows");
  QV_TRY_ASSIGN(const std::int64_t code, statement.read_int64(0));
  // The narrowing cast below would wrap a larger value: 4294967297 would become 1, the WebP code,
  // and name a wrong file.
  if (code < std::numeric_limits<std::int32_t>::min() ||
      code > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("Integer {} out of range at index 0", code));
  return original_asset_file_name(hash, static_cast<std::int32_t>(code));
}

}  // namespace quorvane::media
