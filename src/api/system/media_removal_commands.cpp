// Deleting one media file with its asset, and clearing a media folder of the
// files no linked asset needs.

#include "api/system/commands.hpp"
#include "media_tools/media_removal.hpp"

namespace quorvane::api::system {

Result<void> delete_media_file_api(CommandContext&, std::string name, std::string file_name,
                                   std::optional<std::string> sub_dir) {
  return media_tools::delete_media_file(name, file_name, sub_dir);
}

Result<std::vector<std::string>> cleanup_unused_media_files_api(CommandContext&,
                                                                std::string project_name) {
  return media_tools::cleanup_unused_media_files(project_name);
}

}  // namespace quorvane::api::system
