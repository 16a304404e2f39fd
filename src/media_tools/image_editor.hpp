#pragma once
// The image editor: crop, exact resize, a cap of 1.5 million pixels and
// re-encoding, written either as a comparison preview in the local data folder
// or as a new media asset named by its hash and recorded in the dictionary. A
// source imported just as the editor opened is discarded once the edit is stored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/image.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::media_tools {

inline constexpr std::uint64_t edit_pixel_cap = 1'500'000;
inline constexpr std::int64_t discard_window_seconds = 3;

struct ImageEditRequest {
  std::string project_name;
  std::string image_path;
  records::ImageCropParams crop;
  records::ImageResizeParams resize;
  std::string format;
  std::uint8_t quality = 0;
  bool is_preview = false;
  std::optional<std::string> sub_dir;
  std::optional<std::int64_t> edit_start_time;
};

struct ImageEditResult {
  std::string hash;  // a preview answers the preview file's path here
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> edit_start_time;
  std::optional<std::int64_t> diff_sec;
  bool is_deleted = false;
};

// {"hash", "created_at", "edit_start_time", "diff_sec", "is_deleted"}, in this order.
std::string to_json(const ImageEditResult& result);

struct CropRectangle {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CropRectangle&, const CropRectangle&) = default;
};

// The crop clamped to the image: the corner moved inside, the size cut at the edges.
CropRectangle clamp_crop(imaging::Dimensions image, const records::ImageCropParams& crop);
// The size asked for; a missing side keeps the cropped one.
imaging::Dimensions exact_resize_size(imaging::Dimensions cropped,
                                      const records::ImageResizeParams& resize);
// The size after the pixel cap: unchanged up to 1,500,000 pixels, else scaled
// to fit the box √(1,500,000 ÷ area) times the sides, keeping the aspect ratio.
imaging::Dimensions pixel_cap_size(imaging::Dimensions size);

// Where the source of `image_path` lies. The plain-name and project-path forms
// stay inside the project's assets folder, the thumbnail form inside the
// thumbnail folder, and an address or absolute path must name a file inside the
// project folder, the thumbnail folder or the local data folder. Fails with
// "Invalid path" (a sub-folder that is not one name), "Invalid image path", the
// folders' texts or the UTF-8 decoding text.
Result<std::filesystem::path> resolve_edit_source(std::string_view project_name,
                                                  std::string_view image_path,
                                                  const std::optional<std::string>& sub_dir);

// The whole edit. A stored result never fails once its file is written.
Result<ImageEditResult> edit_image(const ImageEditRequest& request);

}  // namespace quorvane::media_tools
