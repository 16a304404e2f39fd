#pragma once
// Where the originals of a project's site-wide images lie on the local disk:
// the images that article -1 links and the background image that the site-wide
// background settings name, each present in the media folder.

#include <filesystem>

#include "json/value.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::build_data {

// An object of stored original file names ("<hash>.<ext>") to their paths in
// `media_folder`. Only a failure to prepare the site-wide links' statement is an
// error; an image whose row, format code or file is missing is left out.
Result<json::Object> resolve_site_wide_assets(storage::Connection& db,
                                              const std::filesystem::path& media_folder);

}  // namespace quorvane::build_data
