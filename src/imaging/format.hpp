#pragma once
// Recognising an image's format, by its first bytes or by a file name.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::imaging {

enum class ImageFormat : std::uint8_t { unknown, png, jpeg, webp, gif, avif, svg };

// The format named by the signature bytes at the start of `bytes`. SVG is
// recognised by an XML or <svg start after optional white space and a BOM.
ImageFormat detect_format(std::span<const std::uint8_t> bytes);

// The decodable format named by the extension of `file_name` (png and apng,
// jpg, jpeg and jfif, webp; letter case ignored); unknown for anything else.
ImageFormat format_from_extension(std::string_view file_name);

std::string_view format_name(ImageFormat format);

}  // namespace quorvane::imaging
