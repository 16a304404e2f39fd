#pragma once
// Storing and removing the copy of a file asset, with its row in `file_assets`.
//
// Where a copy goes is decided at upload time by the project's storage
// configuration: image_destination "r2_custom" puts it into the shared R2
// bucket (through `npx wrangler r2 object put`), anything else into the build
// folder under files/<category>/. The row's storage type later tells the
// deletion where to look. A copy is stored before its row is written and
// removed before its rows are deleted; a failure in between is not undone.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "file_assets/file_asset.hpp"
#include "file_assets/r2_objects.hpp"
#include "support/log_line.hpp"
#include "support/result.hpp"

namespace quorvane::file_assets {

// Registers the file at `source_path` for the project and answers its new row;
// its name is recorded as given. The file must be a regular file that lies, by
// its real location, inside the application folders or was chosen or dropped
// by the user (files/chosen_files.hpp), because its bytes are published: fails
// with "File not found on local disk." when it cannot be found or is no
// regular file, and with "ERR_PATH_NOT_ALLOWED: {source_path}" for any other
// file. `place` says where wrangler runs.
Result<FileAsset> upload_file_asset(std::string_view project_name, std::int64_t project_id,
                                    const std::string& source_path,
                                    const WranglerPlace& place = {});

// Receives the deletion's diagnostic lines, without their line break.
using LogLine = std::function<void(std::string_view)>;

// Removes the copy of the asset and then all its rows. The arguments are
// checked before anything is printed, opened or removed.
Status delete_file_asset(std::string_view project_name, std::int64_t project_id,
                         std::string_view file_hash, std::string_view extension,
                         std::string_view category, const LogLine& log = print_line,
                         const WranglerPlace& place = {});

}  // namespace quorvane::file_assets
