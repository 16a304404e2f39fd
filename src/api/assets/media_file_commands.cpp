// One media file re-encoded beside itself, or sent back as a data URL.

#include "api/assets/commands.hpp"
#include "media_tools/media_files.hpp"

namespace quorvane::api::assets {

Result<std::string> optimize_media_file_command(CommandContext&, std::string project_name,
                                                std::string file_name,
                                                std::optional<std::uint32_t> target_width,
                                                std::string format) {
  return media_tools::optimize_media_file(project_name, file_name, target_width, format);
}

Result<std::string> get_media_base64_api(CommandContext&, std::string name, std::string file_name) {
  return media_tools::media_data_url(name, file_name);
}

}  // namespace quorvane::api::assets
