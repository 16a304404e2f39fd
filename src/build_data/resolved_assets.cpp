/*
 * Takes the hashes the usage reading lists for owner -1, turns each into its stored file name and
 * keeps those found on disk. Once the usage is read nothing fails the call: a hash that falls
 * short at a later step is passed over.
 */
#include "build_data/resolved_assets.hpp"

#include <string>
#include <system_error>

#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "platform/folders/folders.hpp"
#include "storage/sql_values.hpp"

namespace quorvane::build_data {

Result<json::Object> resolve_site_wide_assets(storage::Connection& db,
                                              const std::filesystem::path& media_folder) {
  QV_TRY_ASSIGN(const media::AssetUsage usage, media::read_asset_usage(db, media_folder));
  json::Object found;
  for (const std::string& hash : usage.hashes_of_owner(-1)) {
    const media::DictionaryAsset* row = usage.dictionary_row(hash);
    if (!row || !row->format) continue;
    std::string file_name = media::original_asset_file_name(hash, *row->format);
    // The name is joined to the folder next, so it must be a single component to stay directly
    // inside it.
    if (!folders::is_single_component(file_name)) continue;
    std::filesystem::path path = media_folder / file_name;
    std::error_code error;
    // The error_code overload makes a lookup that fails count as an absent file instead of
    // throwing.
    if (!std::filesystem::exists(path, error)) continue;
    found.insert_or_assign(std::move(file_name), json::Value(storage::lossy_utf8(path.string())));
  }
  return found;
}

}  // namespace quorvane::build_data
