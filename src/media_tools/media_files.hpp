#pragma once
// Commands that turn one file of a project's media folder into another form:
// the single-file optimiser and the preview as a data URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::media_tools {

// Re-encodes `file_name` of the project media folder, narrowed to
// `target_width` when that is given, not 0 and below the image's width, into
// "{stem}_{width}.{ext}" or "{stem}_optimized.{ext}" beside it; answers that
// name. Fails with "File not found" (a name that is not one plain name, or
// nothing there), the folders', the file system's or the codecs' texts;
// nothing is written on failure.
Result<std::string> optimize_media_file(std::string_view project_name, std::string_view file_name,
                                        std::optional<std::uint32_t> target_width,
                                        std::string_view format);

// "data:{type};base64,{bytes}" for `file_name` of the project media folder; a
// decodable raster image wider than 800 pixels is first scaled to fit 800 × 800.
// Fails with "File not found", the folder's text or, when the file cannot be
// read, the file system's text.
Result<std::string> media_data_url(std::string_view project_name, std::string_view file_name);

}  // namespace quorvane::media_tools
