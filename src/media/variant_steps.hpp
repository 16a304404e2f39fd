#pragma once
// The steps of variant creation shared by the one-image calls and the batch
// pipeline; internal to the media library.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imaging/encode.hpp"
#include "imaging/image.hpp"
#include "media/variant_creator.hpp"
#include "support/durable_batch.hpp"
#include "support/result.hpp"

namespace quorvane::media::detail {

// The encoders' and the resampler's settings for every variant.
inline constexpr float webp_quality = 80.0f;
// libvips' default, so variants match what sharp would make of the same image.
inline constexpr double reducing_gap = 2.0;
inline constexpr imaging::AvifOptions avif_options{
    .speed = 4, .quality = 80, .alpha_quality = 80, .max_threads = 0};

struct VariantPlan {
  std::int32_t size_code = 0;
  std::uint32_t answered_width = 0;  // W', or the decoded width
  imaging::Dimensions pixels;        // the size actually encoded
};

Result<std::vector<std::uint8_t>> read_source(const std::filesystem::path& path);

// The phrase of the log line for an original that gets no variants, or none.
std::optional<std::string> kept_reason(std::span<const std::uint8_t> bytes);

// Prints the line for an original that gets no variants.
void print_kept_original(std::string_view name_base, std::string_view reason);

// The decoded original in the 8-bit layout every encoder takes (RGB when its
// alpha is opaque throughout), its pixels in `storage` when that is large
// enough.
Result<imaging::Image> decode_original(std::span<const std::uint8_t> bytes,
                                       imaging::PixelBuffer storage = {});

VariantPlan plan_variant(const imaging::Image& image, std::int32_t size_code,
                         std::int32_t format_code, VariantLimits limits);

// The threads one variant may use, and where its steps are noted.
struct VariantWork {
  unsigned resample_threads = 1;
  imaging::WebpThreads webp_threads = imaging::WebpThreads::two;
  VariantTimeline* timeline = nullptr;
  std::size_t request = 0;
  // Where a batch's variants wait for their names; without one a variant is
  // written durably on its own.
  DurableBatch* files = nullptr;
};

// Adds a span ending now to `timeline`, when there is one.
void note_step(VariantTimeline* timeline, StepSpan span);

// A variant ready to encode: scaled, and converted into what its encoder reads,
// so that the original's pixels are no longer needed (except by a JPEG variant
// of the original's own size, which encodes them as they are).
struct PreparedVariant {
  VariantPlan plan;
  std::variant<imaging::Image, imaging::WebpPicture, imaging::AvifPicture> input;
  const imaging::Image* original = nullptr;              // the JPEG encoder's input, when set
  std::chrono::steady_clock::time_point converted_from;  // when conversion began
};

// The most bytes prepare_variant's answer holds for `plan`.
std::uint64_t prepared_bytes(const VariantPlan& plan, std::int32_t format_code, bool alpha);

// What the encoder of `format_code` holds of its own while it encodes `plan`,
// when that is worth counting against a batch's budget: AVIF's encoder holds
// about 18 bytes a pixel and more; libwebp's and libjpeg's, held beside inputs
// of 1.5 to 4 bytes a pixel, are left at 0.
std::uint64_t encoder_bytes(const VariantPlan& plan, std::int32_t format_code, bool alpha);

// Scales and converts; fails with the resampler's or the encoder's text.
Result<PreparedVariant> prepare_variant(const imaging::Image& original, const VariantPlan& plan,
                                        std::int32_t format_code, const VariantWork& work);

// Encodes and writes a prepared variant (staged in `work.files` when given);
// fails with the encoder's text or "Failed to write {path}: {reason}".
Result<CreatedVariant> finish_variant(PreparedVariant& prepared,
                                      const std::filesystem::path& variant_folder,
                                      std::string_view name_base, std::int32_t format_code,
                                      const VariantWork& work);

// Both steps at once.
Result<CreatedVariant> make_variant(const imaging::Image& original, const VariantPlan& plan,
                                    const std::filesystem::path& variant_folder,
                                    std::string_view name_base, std::int32_t format_code,
                                    const VariantWork& work);

}  // namespace quorvane::media::detail
