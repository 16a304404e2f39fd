/*
 * Names an image format from its leading bytes or from a file name's extension. Content is tried
 * against one signature after another through starts_with, which counts input that is too short as
 * a mismatch, so empty or truncated data falls through to unknown. Content can also be named GIF,
 * AVIF or SVG, which the extension lookup answers as unknown.
 */
#include "imaging/format.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quorvane::imaging {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  // The cast matters where char is signed: 0x89 would be -119 there and never equal the byte 137.
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_avif_brand(std::span<const std::uint8_t> bytes) {
  // An ISO base media file: size, "ftyp", then the major brand.
  if (!starts_with(bytes, "ftyp", 4)) return false;
  // The major brand at offset 8 decides; the compatible brands listed after it are not read.
  return starts_with(bytes, "avif", 8) || starts_with(bytes, "avis", 8);
}

bool looks_like_svg(std::span<const std::uint8_t> bytes) {
  // In a file of nothing but white space, at ends equal to the size and both tests below answer
  // false.
  std::size_t at = starts_with(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  while (at < bytes.size() && std::isspace(bytes[at])) ++at;
  return starts_with(bytes, "<svg", at) || starts_with(bytes, "<?xml", at);
}

std::string lower_extension(std::string_view file_name) {
  // The last dot counts, so "a.b.PNG" gives "png"; a name without a dot, or ending in one, gives
  // an empty string.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(file_name.substr(dot + 1));
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which is
  // undefined.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

ImageFormat detect_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  // RIFF also wraps other media such as WAV, so the form type at offset 8 is needed; bytes 4 to 7
  // hold a size that varies by file.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::webp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::gif;
  if (is_avif_brand(bytes)) return ImageFormat::avif;
  if (looks_like_svg(bytes)) return ImageFormat::svg;
  return ImageFormat::unknown;
}

ImageFormat format_from_extension(std::string_view file_name) {
  const std::string extension = lower_extension(file_name);
  if (extension == "png" || extension == "apng") return ImageFormat::png;
  if (extension == "jpg" || extension == "jpeg" || extension == "jfif") return ImageFormat::jpeg;
  if (extension == "webp") return ImageFormat::webp;
  return ImageFormat::unknown;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "PNG";
    case ImageFormat::jpeg:
      return "JPEG";
    case ImageFormat::webp:
      return "WebP";
    case ImageFormat::gif:
      return "GIF";
    case ImageFormat::avif:
      return "AVIF";
    case ImageFormat::svg:
      return "SVG";
    case ImageFormat::unknown:
      break;
  }
  return "unknown";
}

}  // namespace quorvane::imaging
