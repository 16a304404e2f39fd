#include "media/variant_creator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/format.hpp"
#include "imaging/transform.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "support/file_io.hpp"
#include "support/log_line.hpp"

namespace quorvane::media {
namespace {

namespace img = quorvane::imaging;

constexpr int jpeg_quality = 80;
constexpr float webp_quality = 80.0f;
// libvips' default, so variants match what sharp would make of the same image.
constexpr double reducing_gap = 2.0;
constexpr img::AvifOptions avif_options{
    .speed = 4, .quality = 80, .alpha_quality = 80, .max_threads = 0};

// The creator's texts name the file, as several are read and written per call.
Result<std::vector<std::uint8_t>> read_source(const std::filesystem::path& path) {
  auto bytes = read_whole_file_bytes(path);
  if (!bytes) return fail(fmt::format("Failed to read {}: {}", path.string(), bytes.error()));
  return bytes;
}

Status write_variant(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto written = write_whole_file(path, bytes);
  if (!written) return fail(fmt::format("Failed to write {}: {}", path.string(), written.error()));
  return {};
}

bool is_kept_as_original(img::ImageFormat format) {
  return format == img::ImageFormat::gif || format == img::ImageFormat::svg ||
         format == img::ImageFormat::avif;
}

// The decoded original, already in the 8-bit layout every encoder takes: grey
// and 16-bit images are converted once here rather than refused.
Result<img::Image> decode_original(const std::vector<std::uint8_t>& bytes) {
  QV_TRY_ASSIGN(auto image, img::decode_image(bytes));
  return img::to_rgb8_or_rgba8(std::move(image));
}

struct VariantPlan {
  std::int32_t size_code = 0;
  std::uint32_t answered_width = 0;  // W', or the decoded width
  img::Dimensions pixels;            // the size actually encoded
};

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
  // WebP holds at most 16383 pixels a side: a larger image is fitted into that.
  const bool webp = format_code != target_format::jpeg && format_code != target_format::avif;
  if (webp && (plan.pixels.width > img::webp_max_side || plan.pixels.height > img::webp_max_side)) {
    const auto fitted = img::fit_within(plan.pixels.width, plan.pixels.height, img::webp_max_side,
                                        img::webp_max_side);
    plan.pixels = {std::min(fitted.width, img::webp_max_side),
                   std::min(fitted.height, img::webp_max_side)};
  }
  return plan;
}

Result<img::EncodedBytes> encode_variant(const img::Image& image, std::int32_t format_code) {
  switch (format_code) {
    case target_format::jpeg:
      return img::encode_jpeg(image, jpeg_quality);
    case target_format::avif:
      return img::encode_avif(image, avif_options);
    default:
      return img::encode_webp(image, webp_quality);
  }
}

Result<CreatedVariant> make_variant(const img::Image& original, const VariantPlan& plan,
                                    const std::filesystem::path& variant_folder,
                                    std::string_view name_base, std::int32_t format_code,
                                    unsigned resample_threads) {
  img::Image scaled;
  const img::Image* source = &original;
  if (plan.pixels.width != original.width || plan.pixels.height != original.height) {
    QV_TRY_ASSIGN(
        scaled, img::resize_lanczos3(original, plan.pixels.width, plan.pixels.height,
                                     {.threads = resample_threads, .reducing_gap = reducing_gap}));
    source = &scaled;
  }
  QV_TRY_ASSIGN(const auto encoded, encode_variant(*source, format_code));
  const std::filesystem::path target =
      variant_folder / variant_asset_file_name(name_base, plan.size_code);
  QV_TRY(write_variant(target, encoded));
  std::error_code error;
  const auto written = std::filesystem::file_size(target, error);
  return CreatedVariant{error ? 0 : static_cast<std::uint64_t>(written),
                        static_cast<std::uint32_t>(plan.size_code), plan.answered_width,
                        format_code};
}

unsigned core_count() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Result<CreatedVariant> create_image_variant(const std::filesystem::path& source_path,
                                            const std::filesystem::path& variant_folder,
                                            std::string_view name_base, std::int32_t size_code,
                                            std::int32_t format_code, VariantLimits limits) {
  QV_TRY_ASSIGN(const auto bytes, read_source(source_path));
  QV_TRY_ASSIGN(const auto image, decode_original(bytes));
  const VariantPlan plan = plan_variant(image, size_code, format_code, limits);
  return make_variant(image, plan, variant_folder, name_base, format_code, core_count());
}

Result<VariantBatch> create_image_variants(const std::filesystem::path& source_path,
                                           const std::filesystem::path& variant_folder,
                                           std::string_view name_base,
                                           const std::vector<std::int32_t>& size_codes,
                                           std::int32_t format_code, VariantLimits limits) {
  QV_TRY_ASSIGN(const auto bytes, read_source(source_path));
  VariantBatch batch;
  const img::ImageFormat format = img::detect_format(bytes);
  if (is_kept_as_original(format)) {
    print_line(fmt::format(
        "[asset_analyzer] {} is a {} image: no size variants, the original is used as it is",
        name_base, img::format_name(format)));
    batch.kept_as_original = true;
    return batch;
  }
  QV_TRY_ASSIGN(const auto image, decode_original(bytes));

  std::vector<VariantPlan> plans;
  for (const std::int32_t size_code : size_codes)
    plans.push_back(plan_variant(image, size_code, format_code, limits));
  batch.variants.assign(plans.size(), fail("Variant was not created"));
  // Each variant's encoder runs on its own thread; the resampler shares the
  // cores among them. The AVIF encoder brings threads of its own.
  const unsigned resample_threads =
      std::max(1u, core_count() / static_cast<unsigned>(std::max<std::size_t>(1, plans.size())));
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < plans.size(); ++i)
      workers.emplace_back([&, i] {
        batch.variants[i] =
            make_variant(image, plans[i], variant_folder, name_base, format_code, resample_threads);
      });
    if (!plans.empty())
      batch.variants[0] =
          make_variant(image, plans[0], variant_folder, name_base, format_code, resample_threads);
  }
  return batch;
}

}  // namespace quorvane::media
