#pragma once
// Size variants of one original image: decoded once, scaled with Lanczos3 when
// its area is above the size's limit, encoded as WebP, JPEG or AVIF and written
// into the build media folder under the variant file name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
  std::uint32_t width = 0;      // the width scaled to, or the decoded width
  std::int32_t format = 0;      // the format code asked for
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
  // Set when the original is GIF, SVG or AVIF: such originals get no variants
  // (a log line says so) and `variants` is empty.
  bool kept_as_original = false;
  // One answer per requested size code, in the order asked.
  std::vector<Result<CreatedVariant>> variants;
};

// Creates the variants of `size_codes` for one original, decoding it once and
// encoding the variants in parallel. Fails as a whole only when the source
// cannot be read or decoded; each variant has its own answer otherwise.
Result<VariantBatch> create_image_variants(const std::filesystem::path& source_path,
                                           const std::filesystem::path& variant_folder,
                                           std::string_view name_base,
                                           const std::vector<std::int32_t>& size_codes,
                                           std::int32_t format_code, VariantLimits limits);

}  // namespace quorvane::media
