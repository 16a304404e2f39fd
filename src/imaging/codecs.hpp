#pragma once
// The per-format decoders behind decode.hpp; internal to the library.

#include <cstdint>
#include <span>

#include "imaging/decode.hpp"

namespace quorvane::imaging::detail {

Result<Image> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                         PixelBuffer storage);
Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                          PixelBuffer storage);
Result<Image> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                          PixelBuffer storage);

Result<Dimensions> png_dimensions(std::span<const std::uint8_t> bytes);
Result<Dimensions> jpeg_dimensions(std::span<const std::uint8_t> bytes);
Result<Dimensions> webp_dimensions(std::span<const std::uint8_t> bytes);

// Refuses a header whose pixel count is zero or above the limit.
Status check_dimensions(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);
// Refuses an image whose pixels (width, height and layout set) would take more
// than the memory limit.
Status check_memory(const Image& shape, const DecodeLimits& limits);

}  // namespace quorvane::imaging::detail
