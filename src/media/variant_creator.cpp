#include "media/variant_creator.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "imaging/decode.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "media/variant_steps.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::media {
namespace {

namespace img = quorvane::imaging;
using detail::VariantPlan;

// Decoded originals held at once take at most the budget of one decode (as
// 8-bit RGBA), unless only one is held. Their count is bounded too, by one per
// encoder and one being decoded: an original's full-size variant takes most of
// its time, and each encoder may be busy with one.
constexpr std::uint64_t loaded_bytes_budget = img::default_max_bytes;
constexpr unsigned avif_encoders = 4;
constexpr const char* stopped_text = "Variant creation stopped after an earlier failure";

struct LoadedImage {
  std::size_t request = 0;
  std::uint64_t reserved_bytes = 0;
  img::Image image;
  std::vector<VariantPlan> plans;
  std::size_t remaining = 0;  // guarded by the pipeline's mutex
};

struct Job {
  std::shared_ptr<LoadedImage> image;
  std::size_t plan = 0;
};

std::uint64_t pixel_area(const VariantPlan& plan) {
  return std::uint64_t{plan.pixels.width} * plan.pixels.height;
}

// The most memory the original in `bytes` may take decoded (8-bit RGBA).
std::uint64_t decoded_bytes_at_most(std::span<const std::uint8_t> bytes) {
  const auto size = img::read_dimensions(bytes);
  constexpr std::uint64_t rgba_bytes = 4;
  return size ? std::uint64_t{size->width} * size->height * rgba_bytes : 0;
}

class VariantPipeline {
 public:
  VariantPipeline(std::span<const VariantRequest> requests,
                  const std::filesystem::path& variant_folder, std::int32_t format_code,
                  VariantLimits limits)
      : requests_(requests),
        folder_(variant_folder),
        format_code_(format_code),
        limits_(limits),
        answers_(requests.size(), fail(stopped_text)) {}

  std::vector<Result<VariantBatch>> run() {
    std::size_t variant_count = 0;
    for (const VariantRequest& request : requests_) variant_count += request.size_codes.size();
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::size_t>(variant_count, 1, variant_encoder_count(format_code_)));
    // The resampler shares the cores that the encoders leave; its bytes do not
    // depend on its thread count.
    resample_threads_ = std::max(1u, usable_cores() / workers);
    max_loaded_ = std::size_t{workers} + 1;
    {
      std::vector<std::jthread> pool;
      for (unsigned i = 0; i < workers; ++i) pool.emplace_back([this] { work(); });
      load_all();
    }
    return std::move(answers_);
  }

 private:
  void load_all() {
    for (std::size_t request = 0; request < requests_.size(); ++request) {
      if (stopped_after_failure(request)) break;
      answers_[request] = VariantBatch{};
      if (auto loaded = load(request); !loaded) {
        std::lock_guard lock(mutex_);
        answers_[request] = fail(loaded.error());
        note_failure(request);
      }
    }
    std::lock_guard lock(mutex_);
    loading_done_ = true;
    changed_.notify_all();
  }

  Status load(std::size_t request) {
    const VariantRequest& asked = requests_[request];
    QV_TRY_ASSIGN(const auto bytes, detail::read_source(asked.original));
    if (auto reason = detail::kept_reason(bytes)) {
      detail::print_kept_original(asked.name_base, *reason);
      answers_[request]->kept_as_original = true;
      answers_[request]->kept_reason = std::move(*reason);
      return {};
    }
    auto image = std::make_shared<LoadedImage>();
    image->request = request;
    image->reserved_bytes = decoded_bytes_at_most(bytes);
    img::PixelBuffer storage = reserve(image->reserved_bytes);
    auto decoded = detail::decode_original(bytes, std::move(storage));
    if (!decoded) {
      release(*image);
      return fail(decoded.error());
    }
    image->image = std::move(*decoded);
    for (const std::int32_t size_code : asked.size_codes)
      image->plans.push_back(detail::plan_variant(image->image, size_code, format_code_, limits_));
    answers_[request]->variants.assign(image->plans.size(), fail(stopped_text));
    queue(std::move(image));
    return {};
  }

  // Waits until the next original may be held decoded; hands back a finished
  // original's pixel buffer for it, when there is one.
  img::PixelBuffer reserve(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return loaded_ == 0 ||
             (loaded_ < max_loaded_ && loaded_bytes_ + bytes <= loaded_bytes_budget);
    });
    ++loaded_;
    loaded_bytes_ += bytes;
    return std::exchange(spare_, {});
  }

  void release(LoadedImage& image) {
    std::lock_guard lock(mutex_);
    release_locked(image);
  }

  // The last variant of `image` is done: its place and its buffer are free.
  void release_locked(LoadedImage& image) {
    --loaded_;
    loaded_bytes_ -= image.reserved_bytes;
    if (image.image.pixels.capacity() > spare_.capacity()) spare_ = std::move(image.image.pixels);
    changed_.notify_all();
  }

  void queue(std::shared_ptr<LoadedImage> image) {
    std::vector<std::size_t> order(image->plans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, std::ranges::greater{},
                             [&](std::size_t i) { return pixel_area(image->plans[i]); });
    std::lock_guard lock(mutex_);
    image->remaining = order.size();
    if (order.empty()) release_locked(*image);
    for (const std::size_t plan : order) jobs_.push_back({image, plan});
    changed_.notify_all();
  }

  std::optional<Job> next_job() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !jobs_.empty() || loading_done_; });
    if (jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void work() {
    while (auto job = next_job()) {
      LoadedImage& image = *job->image;
      const VariantRequest& asked = requests_[image.request];
      if (!stopped_after_failure(image.request)) {
        auto created = detail::make_variant(image.image, image.plans[job->plan], folder_,
                                            asked.name_base, format_code_, resample_threads_);
        const bool failed = !created;
        answers_[image.request]->variants[job->plan] = std::move(created);
        if (failed) {
          std::lock_guard lock(mutex_);
          note_failure(image.request);
        }
      }
      std::lock_guard lock(mutex_);
      if (--image.remaining == 0) release_locked(image);
    }
  }

  bool stopped_after_failure(std::size_t request) {
    std::lock_guard lock(mutex_);
    return request > first_failed_;
  }

  void note_failure(std::size_t request) { first_failed_ = std::min(first_failed_, request); }

  std::span<const VariantRequest> requests_;
  const std::filesystem::path& folder_;
  std::int32_t format_code_;
  VariantLimits limits_;
  unsigned resample_threads_ = 1;
  std::size_t max_loaded_ = 2;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool loading_done_ = false;
  std::size_t loaded_ = 0;
  std::uint64_t loaded_bytes_ = 0;
  img::PixelBuffer spare_;
  std::size_t first_failed_ = std::numeric_limits<std::size_t>::max();
  // One slot per request and variant; each is written by one thread only.
  std::vector<Result<VariantBatch>> answers_;
};

}  // namespace

unsigned variant_encoder_count(std::int32_t format_code) {
  const unsigned cores = usable_cores();
  return format_code == target_format::avif ? std::min(cores, avif_encoders) : cores;
}

Result<CreatedVariant> create_image_variant(const std::filesystem::path& source_path,
                                            const std::filesystem::path& variant_folder,
                                            std::string_view name_base, std::int32_t size_code,
                                            std::int32_t format_code, VariantLimits limits) {
  QV_TRY_ASSIGN(const auto bytes, detail::read_source(source_path));
  QV_TRY_ASSIGN(const auto image, detail::decode_original(bytes));
  const VariantPlan plan = detail::plan_variant(image, size_code, format_code, limits);
  return detail::make_variant(image, plan, variant_folder, name_base, format_code, usable_cores());
}

std::vector<Result<VariantBatch>> create_variant_sets(std::span<const VariantRequest> requests,
                                                      const std::filesystem::path& variant_folder,
                                                      std::int32_t format_code,
                                                      VariantLimits limits) {
  return VariantPipeline(requests, variant_folder, format_code, limits).run();
}

Result<VariantBatch> create_image_variants(const std::filesystem::path& source_path,
                                           const std::filesystem::path& variant_folder,
                                           std::string_view name_base,
                                           const std::vector<std::int32_t>& size_codes,
                                           std::int32_t format_code, VariantLimits limits) {
  const VariantRequest request{source_path, std::string(name_base), size_codes};
  return std::move(create_variant_sets({&request, 1}, variant_folder, format_code, limits).front());
}

}  // namespace quorvane::media
