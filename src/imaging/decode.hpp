#pragma once
// Decoders for PNG, JPEG and WebP. The format is taken from the content; the
// header's dimensions are checked against a pixel limit before any pixel memory
// is allocated, so that a small file cannot claim gigabytes.

#include <cstdint>
#include <filesystem>
#include <span>

#include "imaging/image.hpp"
#include "support/result.hpp"

namespace quorvane::imaging {

// 16383 × 16383, the largest image the WebP format can hold.
inline constexpr std::uint64_t default_max_pixels = 268402689;

// The most memory one decoded image may take: 512 MiB, the default allocation
// limit of common image libraries. A 16000 × 16000 PNG of a few hundred
// kilobytes would otherwise claim a gigabyte before its first row is read.
inline constexpr std::uint64_t default_max_bytes = std::uint64_t{512} << 20;

struct DecodeLimits {
  std::uint64_t max_pixels = default_max_pixels;
  std::uint64_t max_bytes = default_max_bytes;
};

// Decodes `bytes` by their signature. PNG keeps its bit depth and grey layouts
// (palettes and transparency keys become RGB(A)); no gamma is applied. JPEG
// gives grey or RGB (CMYK and YCCK are converted); WebP gives the first frame
// as RGB or RGBA. Fails with "The image format could not be determined", with
// "The image format {name} is not supported" (GIF, AVIF, SVG), with
// "Image of {w} × {h} pixels exceeds the limit of {n} pixels", with
// "Image of {w} × {h} pixels needs {b} bytes, more than the limit of {n} bytes"
// (both checked before any pixel memory is allocated), or with the decoder's
// own text for damaged data. The pixels are written into `storage` when its
// capacity suffices, so that a caller decoding many images reuses one buffer.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits = {},
                           PixelBuffer storage = {});

// Reads the width and height from the file's header, choosing the decoder by
// the file name's extension, without decoding pixels. Fails with the file
// system's text, "Unsupported image extension: {path}" or the decoder's text.
Result<Dimensions> read_dimensions(const std::filesystem::path& path);

// The same from bytes already in memory, choosing by their signature.
Result<Dimensions> read_dimensions(std::span<const std::uint8_t> bytes);

// The width and height from the header of the file at `path`, choosing the
// decoder by the content's signature whatever the file is named. Fails with the
// file system's text, "The image format could not be determined", or the
// decoder's text.
Result<Dimensions> read_file_dimensions(const std::filesystem::path& path);

}  // namespace quorvane::imaging
