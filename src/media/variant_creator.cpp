#include "media/variant_creator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "imaging/decode.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "media/variant_pipeline.hpp"
#include "media/variant_steps.hpp"
#include "support/durable_batch.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::media {
namespace {

using detail::VariantPlan;

// Originals held at once are bounded by one per encoder and one being decoded:
// an original's full-size variant takes most of its time, and each encoder may
// be busy with one. Their pixels are bounded by the pixel budget.
constexpr unsigned avif_encoders = 4;

// A variant whose file could not take its name is not made; the others of its
// original are.
void place_variant_files(DurableBatch& files, std::span<const VariantRequest> requests,
                         const std::filesystem::path& variant_folder,
                         std::vector<Result<VariantBatch>>& answers) {
  const auto failures = files.place();
  if (failures.empty()) return;
  for (std::size_t request = 0; request < answers.size(); ++request) {
    if (!answers[request]) continue;
    auto& variants = answers[request]->variants;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const auto path = variant_folder / variant_asset_file_name(requests[request].name_base,
                                                                 requests[request].size_codes[i]);
      if (const auto failed = failures.find(path); failed != failures.end() && variants[i])
        variants[i] = fail(fmt::format("Failed to write {}: {}", path.string(), failed->second));
    }
  }
}

}  // namespace

unsigned variant_encoder_count(std::int32_t format_code) {
  const unsigned cores = usable_cores();
  return format_code == target_format::avif ? std::min(cores, avif_encoders) : cores;
}

std::uint64_t variant_pixel_budget(std::int32_t format_code) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  // An AVIF encoder's own memory is most of what it holds, and each brings a
  // thread per core: on more cores more of them fit beside each other.
  if (format_code == target_format::avif) {
    const unsigned beyond_four = std::max(usable_cores(), 4u) - 4;
    return std::min(128 * mib + 128 * mib * beyond_four, 640 * mib);
  }
  // Each full-size WebP encode also holds libwebp's own memory, which the
  // budget does not count: from 15 MB for a smooth 15-megapixel photo to
  // 70 MB for a detailed 18-megapixel one, 150 MB with an alpha plane. On two
  // to four encoders few of them run at once, and a larger budget lets the
  // next large original decode while the first one encodes: 208 MiB holds
  // what two 18-megapixel originals reserve, so that on two cores the second
  // one does not leave a core idle until the first one's small variants are
  // made. On more encoders it would let many run at once, each with that memory.
  const unsigned encoders = variant_encoder_count(format_code);
  if (encoders == 1) return 128 * mib;
  if (encoders <= 4) return 208 * mib;
  const unsigned beyond_four = encoders - 4;
  return std::min(128 * mib + 8 * mib * beyond_four, 192 * mib);
}

Result<CreatedVariant> create_image_variant(const std::filesystem::path& source_path,
                                            const std::filesystem::path& variant_folder,
                                            std::string_view name_base, std::int32_t size_code,
                                            std::int32_t format_code, VariantLimits limits) {
  QV_TRY_ASSIGN(const auto bytes, detail::read_source(source_path));
  QV_TRY_ASSIGN(const auto image, detail::decode_original(bytes));
  const VariantPlan plan = detail::plan_variant(image, size_code, format_code, limits);
  return detail::make_variant(image, plan, variant_folder, name_base, format_code,
                              {.resample_threads = usable_cores()});
}

std::vector<Result<VariantBatch>> create_variant_sets(
    std::span<const VariantRequest> requests, const std::filesystem::path& variant_folder,
    std::int32_t format_code, VariantLimits limits, VariantTimeline* timeline,
    std::optional<std::uint64_t> pixel_budget, std::function<void()> image_done) {
  DurableBatch files;
  auto answers = detail::VariantPipeline(requests, variant_folder, format_code, limits, timeline,
                                         pixel_budget.value_or(variant_pixel_budget(format_code)),
                                         std::move(image_done), &files)
                     .run();
  place_variant_files(files, requests, variant_folder, answers);
  return answers;
}

void VariantTimeline::add(const StepSpan& span) {
  std::lock_guard lock(mutex_);
  spans_.push_back(span);
}

std::vector<StepSpan> VariantTimeline::spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

void VariantTimeline::note_held_pixels(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  most_held_pixels_ = std::max(most_held_pixels_, bytes);
}

std::uint64_t VariantTimeline::most_held_pixels() const {
  std::lock_guard lock(mutex_);
  return most_held_pixels_;
}

Result<VariantBatch> create_image_variants(const std::filesystem::path& source_path,
                                           const std::filesystem::path& variant_folder,
                                           std::string_view name_base,
                                           const std::vector<std::int32_t>& size_codes,
                                           std::int32_t format_code, VariantLimits limits) {
  const VariantRequest request{source_path, std::string(name_base), size_codes};
  return std::move(create_variant_sets({&request, 1}, variant_folder, format_code, limits).front());
}

Status check_variant_source(std::span<const std::uint8_t> bytes) {
  if (detail::kept_reason(bytes)) return {};
  const auto image = imaging::decode_image(bytes);
  if (!image) return fail(image.error());
  return {};
}

}  // namespace quorvane::media
