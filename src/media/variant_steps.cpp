#include "media/variant_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <utility>

#include "files/confined_file.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/format.hpp"
#include "imaging/transform.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/log_line.hpp"

namespace quorvane::media::detail {
namespace {

namespace img = quorvane::imaging;

constexpr int jpeg_quality = 80;

// Whole or absent after a crash, since rows that name it are about to commit:
// staged in the batch, which gives the files of a save their names together
// and flushes the folder once for all, or alone written durably.
Status write_variant(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     const VariantWork& work) {
  auto written = work.files ? work.files->stage(path, bytes) : write_file_atomically(path, bytes);
  if (written) return {};
  return fail(fmt::format("Failed to write {}: {}", path.string(), written.error()));
}

bool is_kept_as_original(img::ImageFormat format) {
  return format == img::ImageFormat::gif || format == img::ImageFormat::svg ||
         format == img::ImageFormat::avif;
}

Result<img::EncodedBytes> encode_prepared(PreparedVariant& prepared,
                                          img::WebpThreads webp_threads) {
  if (prepared.original) return img::encode_jpeg(*prepared.original, jpeg_quality);
  if (auto* image = std::get_if<img::Image>(&prepared.input))
    return img::encode_jpeg(*image, jpeg_quality);
  if (auto* picture = std::get_if<img::AvifPicture>(&prepared.input))
    return img::encode_avif(*picture, avif_options);
  return img::encode_webp(std::get<img::WebpPicture>(prepared.input), webp_quality, webp_threads);
}

// For the timeline; AVIF's encoder keeps its own count.
unsigned encoder_threads(std::int32_t format_code, img::WebpThreads webp_threads) {
  const bool webp = format_code != target_format::jpeg && format_code != target_format::avif;
  return webp && webp_threads == img::WebpThreads::two ? 2 : 1;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// The variant folder and the original are named by the caller from known
// folders; the final names are still never followed, so a link planted under a
// variant's name cannot send the write elsewhere.
Result<std::vector<std::uint8_t>> read_source(const std::filesystem::path& path) {
  auto bytes = files::read_confined(path, files::Reach::anywhere);
  if (!bytes) return fail(fmt::format("Failed to read {}: {}", path.string(), bytes.error()));
  return bytes;
}

std::optional<std::string> kept_reason(std::span<const std::uint8_t> bytes) {
  const img::ImageFormat format = img::detect_format(bytes);
  if (is_kept_as_original(format)) return fmt::format("is a {} image", img::format_name(format));
  const auto size = img::read_dimensions(bytes);
  if (!size || !too_large_for_variants(size->width, size->height)) return std::nullopt;
  return fmt::format("is too large for size variants ({} × {} pixels)", size->width, size->height);
}

void print_kept_original(std::string_view name_base, std::string_view reason) {
  print_line(fmt::format("[asset_analyzer] {} {}: no size variants, the original is used as it is",
                         name_base, reason));
}

// Grey and 16-bit images are converted once here rather than refused. An
// alpha channel opaque throughout (common in PNGs) is dropped: the encoders
// then make the very bytes they make of the same pixels without it, the
// RGB resampler writes straight into the encoder's planes, and there is a
// quarter less to scale.
Result<img::Image> decode_original(std::span<const std::uint8_t> bytes, img::PixelBuffer storage) {
  QV_TRY_ASSIGN(auto image, img::decode_image(bytes, {}, std::move(storage)));
  return img::without_opaque_alpha(img::to_rgb8_or_rgba8(std::move(image)));
}

VariantPlan plan_variant(const img::Image& image, std::int32_t size_code, std::int32_t format_code,
                         VariantLimits limits) {
  const double area = static_cast<double>(image.width) * static_cast<double>(image.height);
  const double limit = limit_for_size(size_code, area, limits.large, limits.medium, limits.small);
  VariantPlan plan{size_code, image.width, {image.width, image.height}};
  if (area > limit) {
    const std::uint32_t target_width = scaled_side(image.width, area, limit);
    const std::uint32_t target_height = scaled_side(image.height, area, limit);
    plan.answered_width = target_width;
    if (target_width != image.width || target_height != image.height)
      plan.pixels = img::fit_within(image.width, image.height, target_width, target_height);
  }
  // WebP holds at most 16383 pixels a side, and AVIF variants follow the same
  // rule so that a site's images do not depend on the format chosen: a larger
  // image is fitted into that, and the row then holds the width of the file.
  if (format_code != target_format::jpeg &&
      (plan.pixels.width > img::webp_max_side || plan.pixels.height > img::webp_max_side)) {
    const auto fitted = img::fit_within(plan.pixels.width, plan.pixels.height, img::webp_max_side,
                                        img::webp_max_side);
    plan.pixels = {std::min(fitted.width, img::webp_max_side),
                   std::min(fitted.height, img::webp_max_side)};
    plan.answered_width = plan.pixels.width;
  }
  return plan;
}

void note_step(VariantTimeline* timeline, StepSpan span) {
  if (!timeline) return;
  span.end = Clock::now();
  timeline->add(span);
}

std::uint64_t prepared_bytes(const VariantPlan& plan, std::int32_t format_code, bool alpha) {
  const std::uint64_t area = std::uint64_t{plan.pixels.width} * plan.pixels.height;
  if (format_code == target_format::jpeg) return area * (alpha ? 4 : 3);
  return img::yuv420_bytes(plan.pixels.width, plan.pixels.height, alpha);
}

std::uint64_t encoder_bytes(const VariantPlan& plan, std::int32_t format_code, bool alpha) {
  if (format_code != target_format::avif) return 0;
  return img::avif_encoder_bytes(plan.pixels.width, plan.pixels.height, alpha);
}

Result<PreparedVariant> prepare_variant(const img::Image& original, const VariantPlan& plan,
                                        std::int32_t format_code, const VariantWork& work) {
  StepSpan span{work.request,          plan.size_code, VariantStep::resize,
                work.resample_threads, Clock::now(),   {}};
  img::Image scaled;
  const bool resized = plan.pixels.width != original.width || plan.pixels.height != original.height;
  if (resized && format_code != target_format::jpeg && format_code != target_format::avif &&
      original.layout == img::PixelLayout::rgb8) {
    // Each band of resampled rows goes straight into the encoder's planes,
    // with no resampled image in between.
    QV_TRY_ASSIGN(auto picture, img::start_webp_picture(plan.pixels.width, plan.pixels.height));
    QV_TRY(img::resize_lanczos3_rows(
        original, plan.pixels.width, plan.pixels.height,
        {.threads = work.resample_threads, .reducing_gap = reducing_gap},
        img::webp_conversion_rows(plan.pixels.width),
        [&](std::uint32_t first_row, std::uint32_t count, const std::uint8_t* rows) {
          return picture.convert_rows(first_row, count, rows, std::size_t{plan.pixels.width} * 3);
        }));
    note_step(work.timeline, span);
    return PreparedVariant{plan, std::move(picture), nullptr, Clock::now()};
  }
  if (resized) {
    QV_TRY_ASSIGN(scaled, img::resize_lanczos3(
                              original, plan.pixels.width, plan.pixels.height,
                              {.threads = work.resample_threads, .reducing_gap = reducing_gap}));
    note_step(work.timeline, span);
  }
  const img::Image& source = resized ? scaled : original;
  PreparedVariant prepared{plan, img::Image{}, nullptr, Clock::now()};
  switch (format_code) {
    case target_format::jpeg:
      if (resized)
        prepared.input = std::move(scaled);
      else
        prepared.original = &original;
      break;
    case target_format::avif: {
      QV_TRY_ASSIGN(prepared.input, img::import_avif_picture(source));
      break;
    }
    default: {
      QV_TRY_ASSIGN(prepared.input, img::import_webp_picture(source));
      break;
    }
  }
  return prepared;
}

Result<CreatedVariant> finish_variant(PreparedVariant& prepared,
                                      const std::filesystem::path& variant_folder,
                                      std::string_view name_base, std::int32_t format_code,
                                      const VariantWork& work) {
  const VariantPlan& plan = prepared.plan;
  StepSpan span{work.request,
                plan.size_code,
                VariantStep::encode,
                encoder_threads(format_code, work.webp_threads),
                prepared.converted_from,
                {}};
  QV_TRY_ASSIGN(const auto encoded, encode_prepared(prepared, work.webp_threads));
  note_step(work.timeline, span);
  span.step = VariantStep::write;
  span.threads = 1;
  span.start = Clock::now();
  const std::filesystem::path target =
      variant_folder / variant_asset_file_name(name_base, plan.size_code);
  QV_TRY(write_variant(target, encoded, work));
  note_step(work.timeline, span);
  return CreatedVariant{static_cast<std::uint64_t>(encoded.size()),
                        static_cast<std::uint32_t>(plan.size_code), plan.answered_width,
                        format_code, plan.pixels.height};
}

Result<CreatedVariant> make_variant(const img::Image& original, const VariantPlan& plan,
                                    const std::filesystem::path& variant_folder,
                                    std::string_view name_base, std::int32_t format_code,
                                    const VariantWork& work) {
  QV_TRY_ASSIGN(auto prepared, prepare_variant(original, plan, format_code, work));
  return finish_variant(prepared, variant_folder, name_base, format_code, work);
}

}  // namespace quorvane::media::detail

namespace quorvane::media {

namespace img = quorvane::imaging;

bool too_large_for_variants(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint64_t rgba_bytes = 4;
  return std::uint64_t{width} * height * rgba_bytes > img::default_max_bytes;
}

bool original_is_kept(const std::filesystem::path& path) {
  // Enough for every signature detect_format knows.
  std::array<std::uint8_t, 64> head{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto read = static_cast<std::size_t>(in.gcount());
  if (detail::is_kept_as_original(img::detect_format(std::span(head.data(), read)))) return true;
  const auto dimensions = img::read_file_dimensions(path);
  return dimensions && too_large_for_variants(dimensions->width, dimensions->height);
}

}  // namespace quorvane::media
