#pragma once
// Where the originals of a project's site-wide images lie on the local disk:
// the images the site-wide layout, its blocks, icon and background use, and
// those article -1 links, each present in the media folder.

#include <filesystem>

#include "json/value.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::build_data {

// An object of stored original file names ("<hash>.<ext>") to their paths in
// `media_folder`. Fails with the database's text when the pages cannot be
// read; an image whose row, format code or file is missing is left out.
Result<json::Object> resolve_site_wide_assets(storage::Connection& db,
                                              const std::filesystem::path& media_folder);

}  // namespace quorvane::build_data
