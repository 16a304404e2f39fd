// The image editor's crop, resize and re-encode, as a preview or a stored asset.

#include "api/assets/commands.hpp"
#include "media_tools/image_editor.hpp"

namespace quorvane::api::assets {

Result<media_tools::ImageEditResult> edit_image_api(
    CommandContext&, std::string project_name, std::string image_path,
    records::ImageCropParams crop, records::ImageResizeParams resize, std::string format,
    std::uint8_t quality, bool is_preview, std::optional<std::string> sub_dir,
    std::optional<std::int64_t> edit_start_time) {
  return media_tools::edit_image({std::move(project_name), std::move(image_path), crop, resize,
                                  std::move(format), quality, is_preview, std::move(sub_dir),
                                  edit_start_time});
}

}  // namespace quorvane::api::assets
