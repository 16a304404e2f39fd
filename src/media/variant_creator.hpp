#pragma once
// Size variants of one original image: decoded once, scaled with Lanczos3 when
// its area is above the size's limit, encoded as WebP, JPEG or AVIF and written
// into the build media folder under the variant file name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"
#include "support/result.hpp"

namespace quorvane::media {

struct VariantLimits {
  double large = 960000;
  double medium = 393216;
  double small = 86400;
};

struct CreatedVariant {
  std::uint64_t file_size = 0;  // as read back; 0 when that fails
  std::uint32_t size = 0;       // the size code asked for
  // The width scaled to, or the decoded width; a WebP or AVIF variant fitted
  // into 16383 pixels a side answers the width of its file.
  std::uint32_t width = 0;
  std::int32_t format = 0;  // the format code asked for
};

// Creates one variant. Fails, leaving the folder untouched except for a failed
// write, with the file system's text, the decoder's text (GIF, SVG, AVIF and
// unknown content included), "WebP encoder creation failed: {reason}", or the
// JPEG or AVIF encoder's text. `variant_folder` must exist.
Result<CreatedVariant> create_image_variant(const std::filesystem::path& source_path,
                                            const std::filesystem::path& variant_folder,
                                            std::string_view name_base, std::int32_t size_code,
                                            std::int32_t format_code, VariantLimits limits);

struct VariantBatch {
  // Set when the original is GIF, SVG or AVIF, or too large to decode within
  // the decode budget (imaging::default_max_bytes as 8-bit RGBA): such
  // originals get no variants (a log line says so) and `variants` is empty.
  bool kept_as_original = false;
  std::string kept_reason;  // the log line's phrase, e.g. "is a GIF image"
  // One answer per requested size code, in the order asked.
  std::vector<Result<CreatedVariant>> variants;
};

// An original read and, unless it is kept as it is, decoded into 8-bit RGB(A).
struct LoadedOriginal {
  std::string kept_reason;  // not empty: no variants, for this reason
  imaging::Image image;
};

// Reads and decodes an original, so that a caller with several can decode the
// next while the variants of the current one are encoded. Fails with the file
// system's or the decoder's text.
Result<LoadedOriginal> load_original(const std::filesystem::path& source_path);

// The variants of `size_codes` for a loaded original, encoded in parallel;
// each variant has its own answer.
Result<VariantBatch> create_variants_of(const LoadedOriginal& original,
                                        const std::filesystem::path& variant_folder,
                                        std::string_view name_base,
                                        const std::vector<std::int32_t>& size_codes,
                                        std::int32_t format_code, VariantLimits limits);

// Creates the variants of `size_codes` for one original, decoding it once and
// encoding the variants in parallel. Fails as a whole only when the source
// cannot be read or decoded; each variant has its own answer otherwise.
Result<VariantBatch> create_image_variants(const std::filesystem::path& source_path,
                                           const std::filesystem::path& variant_folder,
                                           std::string_view name_base,
                                           const std::vector<std::int32_t>& size_codes,
                                           std::int32_t format_code, VariantLimits limits);

}  // namespace quorvane::media
