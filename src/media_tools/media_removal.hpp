#pragma once
// Removing media: one image with every file and row of its asset (refused while
// an article uses it), and the clean-up of the files of a media folder that no
// linked asset and no background needs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvane::media_tools {

// The asset hash a stored file name stands for: its stem up to the first "_";
// none unless that is 16 characters long.
std::optional<std::string> requested_asset_hash(std::string_view file_name);

// Deletes `file_name` of assets/{sub_dir or "media"}; with a valid hash also
// the asset's dictionary row and links, every file holding the hash in that
// folder and the build media folder. Refuses, deleting nothing, a name or
// sub-folder that is not one plain name, and an asset linked by an article:
// "ERR_ASSET_IN_USE:" and one line "  - {title} ({kind})" per article. Timing
// lines go to standard output.
Status delete_media_file(std::string_view project_name, std::string_view file_name,
                         const std::optional<std::string>& sub_dir);

// Removes every file of assets/media that belongs to no linked asset (its
// original under any format code when that is unknown, and its four variant
// names) and is not the site-wide background; answers the names removed. A
// folder that does not exist or cannot be listed whole removes nothing. Files
// that cannot be removed make it fail with
// "ERR_MEDIA_CLEANUP_INCOMPLETE: …" after the others are removed.
Result<std::vector<std::string>> cleanup_unused_media_files(std::string_view project_name);

}  // namespace quorvane::media_tools
