/*
 * Chooses a decoder by content signature or file extension and hands it the bytes, and for a full
 * decode the limits and reusable storage as well. Header queries meet in dimensions_for; those
 * given a path first load the head of the file, not the whole of a large one. The limit checks
 * shared by the format decoders are also here, and check_dimensions belongs before check_memory,
 * whose multiplication counts on bounded sides.
 */
#include "imaging/decode.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "imaging/codecs.hpp"
#include "imaging/format.hpp"

namespace quorvane::imaging {
namespace detail {

Status check_dimensions(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0) return fail("Image has no pixels");
  // Both sides are held to 32 bits before they are multiplied, so the product fits in 64; 2^33 ×
  // 2^31 would otherwise wrap to 0 and pass.
  if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height > limits.max_pixels)
    return fail(fmt::format("Image of {} × {} pixels exceeds the limit of {} pixels", width, height,
                            limits.max_pixels));
  return {};
}

Status check_memory(const Image& shape, const DecodeLimits& limits) {
  // A 16000 × 16000 rgba8 image passes the default pixel limit but needs 1,024,000,000 bytes,
  // above the default 536,870,912, and is refused here.
  const std::uint64_t bytes = std::uint64_t{shape.row_bytes()} * shape.height;
  if (bytes <= limits.max_bytes) return {};
  return fail(fmt::format("Image of {} × {} pixels needs {} bytes, more than the limit of {} bytes",
                          shape.width, shape.height, bytes, limits.max_bytes));
}

}  // namespace detail

namespace {

ErrorText unsupported(ImageFormat format) {
  if (format == ImageFormat::unknown) return "The image format could not be determined";
  return fmt::format("The image format {} is not supported", format_name(format));
}

// Enough of the file for every header we read: WebP and PNG need a few dozen
// bytes, a JPEG's frame header may follow large metadata segments.
constexpr std::size_t header_read_limit = 1 << 20;

Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  std::vector<std::uint8_t> bytes(header_read_limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the limit ends the read early, which is no error: the buffer is cut to the
  // bytes that arrived, none for an empty file.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

Result<Dimensions> dimensions_for(ImageFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case ImageFormat::png:
      return detail::png_dimensions(bytes);
    case ImageFormat::jpeg:
      return detail::jpeg_dimensions(bytes);
    case ImageFormat::webp:
      return detail::webp_dimensions(bytes);
    default:
      return fail(unsupported(format));
  }
}

}  // namespace

// The storage moves into the one decoder chosen; when the format is refused, it is freed on
// return, as no image carries it back.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits,
                           PixelBuffer storage) {
  const ImageFormat format = detect_format(bytes);
  switch (format) {
    case ImageFormat::png:
      return detail::decode_png(bytes, limits, std::move(storage));
    case ImageFormat::jpeg:
      return detail::decode_jpeg(bytes, limits, std::move(storage));
    case ImageFormat::webp:
      return detail::decode_webp(bytes, limits, std::move(storage));
    default:
      return fail(unsupported(format));
  }
}

Result<Dimensions> read_dimensions(const std::filesystem::path& path) {
  // The directory part is left out, so a dot in a folder's name is not taken for an extension. A
  // PNG named .jpg goes to the JPEG header reader, and an unknown extension is refused before the
  // file is opened.
  const ImageFormat format = format_from_extension(path.filename().string());
  if (format == ImageFormat::unknown)
    return fail(fmt::format("Unsupported image extension: {}", path.string()));
  QV_TRY_ASSIGN(const auto head, read_file_head(path));
  return dimensions_for(format, head);
}

Result<Dimensions> read_dimensions(std::span<const std::uint8_t> bytes) {
  return dimensions_for(detect_format(bytes), bytes);
}

Result<Dimensions> read_file_dimensions(const std::filesystem::path& path) {
  QV_TRY_ASSIGN(const auto head, read_file_head(path));
  // The vector converts to a span, so this calls the overload that goes by signature, not the one
  // for paths.
  return read_dimensions(head);
}

}  // namespace quorvane::imaging
