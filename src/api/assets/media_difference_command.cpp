// The media files to upload and to remove since the last deployment.

#include "api/assets/commands.hpp"
#include "media/media_difference.hpp"

namespace quorvane::api::assets {

Result<json::Value> get_media_diff_api(CommandContext&, std::string project_name) {
  return media::media_difference(project_name);
}

}  // namespace quorvane::api::assets
