#include "media/variant_creator.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "media/variant_steps.hpp"
#include "support/large_blocks.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::media {
namespace {

namespace img = quorvane::imaging;
using Clock = std::chrono::steady_clock;
using detail::VariantPlan;

// Originals held at once are bounded by one per encoder and one being decoded:
// an original's full-size variant takes most of its time, and each encoder may
// be busy with one. Their pixels are bounded by the pixel budget.
constexpr unsigned avif_encoders = 4;
constexpr const char* stopped_text = variant_creation_stopped_text.data();

// What an original holds against the pixel budget, guarded by the pipeline's
// mutex: its decoded pixels until no variant needs them, and each variant's
// encoder input until that variant is done. Before the decode both are the
// most they can be; after it, what they are.
struct LoadedImage {
  std::size_t request = 0;
  std::vector<std::uint8_t> file;  // until decoded
  img::PixelBuffer storage;        // a finished original's buffer, to decode into
  img::Image image;
  std::vector<VariantPlan> plans;
  std::size_t remaining = 0;               // variants not yet done
  std::size_t pixel_users = 0;             // variants that still read `image`
  std::uint64_t pixel_bytes = 0;           // held for `image`
  std::vector<std::uint64_t> input_bytes;  // held for each variant's encoder input
};

// The order variants start in: every original's largest (its full-size
// variant, the longest step of all) before the rest, so that none of those
// starts late; then original by original, so that each is freed in turn,
// largest first.
struct VariantOrder {
  unsigned rank = 0;  // 0 for an original's largest variant
  std::size_t request = 0;
  std::uint64_t smallness = 0;  // the area's complement
  friend auto operator<=>(const VariantOrder&, const VariantOrder&) = default;
};

// A decode when `plan` is empty, else one variant of a decoded original.
struct Task {
  std::shared_ptr<LoadedImage> image;
  std::optional<std::size_t> plan;
  VariantOrder order;
  Clock::time_point queued;
  unsigned lent = 0;  // threads beyond its own, for a variant that is to be made
  // For a variant whose encoder's own memory counts: that memory, and its
  // place in the order such encoders start in (the order variants start in).
  std::uint64_t encoder_bytes = 0;
  std::uint64_t encoder_turn = 0;
  bool encoding = false;     // its encoder's memory is held
  bool reads_pixels = true;  // until its input is converted
  // A variant converted, waiting for its encoder's turn since `parked_at`.
  std::shared_ptr<detail::PreparedVariant> prepared = nullptr;
  Clock::time_point parked_at = {};
};

bool starts_later(const Task& a, const Task& b) {
  return a.order > b.order;
}

std::uint64_t pixel_area(const VariantPlan& plan) {
  return std::uint64_t{plan.pixels.width} * plan.pixels.height;
}

bool needs_resize(const LoadedImage& image, const VariantPlan& plan) {
  return plan.pixels.width != image.image.width || plan.pixels.height != image.image.height;
}

std::uint64_t sum(std::span<const std::uint64_t> values) {
  std::uint64_t total = 0;
  for (const std::uint64_t value : values) total += value;
  return total;
}

class VariantPipeline {
 public:
  VariantPipeline(std::span<const VariantRequest> requests,
                  const std::filesystem::path& variant_folder, std::int32_t format_code,
                  VariantLimits limits, VariantTimeline* timeline, std::uint64_t pixel_budget,
                  std::function<void()> image_done)
      : requests_(requests),
        folder_(variant_folder),
        format_code_(format_code),
        limits_(limits),
        timeline_(timeline),
        pixel_budget_(pixel_budget),
        settled_(requests.size(), false),
        answers_(requests.size(), fail(stopped_text)),
        image_done_(std::move(image_done)) {}

  std::vector<Result<VariantBatch>> run() {
    std::size_t variant_count = 0;
    for (const VariantRequest& request : requests_) variant_count += request.size_codes.size();
    workers_ = std::clamp<std::size_t>(variant_count, 1, variant_encoder_count(format_code_));
    cores_ = usable_cores();
    max_loaded_ = workers_ + 1;
    {
      std::vector<std::jthread> pool;
      for (std::size_t i = 0; i < workers_; ++i) pool.emplace_back([this] { work(); });
      load_all();
    }
    return std::move(answers_);
  }

 private:
  // On the calling thread: reads the originals in order and hands each to the
  // pool once there is room for it decoded.
  void load_all() {
    for (std::size_t request = 0; request < requests_.size(); ++request) {
      if (stopped_after_failure(request)) break;
      if (auto loaded = load(request); !loaded) {
        std::lock_guard lock(mutex_);
        answers_[request] = fail(loaded.error());
        note_failure(request);
        settle_locked(request);
        done_locked(request);
      }
    }
    std::lock_guard lock(mutex_);
    loading_done_ = true;
    changed_.notify_all();
  }

  Status load(std::size_t request) {
    const VariantRequest& asked = requests_[request];
    answers_[request] = VariantBatch{};
    QV_TRY_ASSIGN(auto bytes, detail::read_source(asked.original));
    if (auto reason = detail::kept_reason(bytes)) {
      detail::print_kept_original(asked.name_base, *reason);
      std::lock_guard lock(mutex_);
      answers_[request]->kept_as_original = true;
      answers_[request]->kept_reason = std::move(*reason);
      settle_locked(request);
      done_locked(request);
      return {};
    }
    auto image = std::make_shared<LoadedImage>();
    image->request = request;
    reserve_at_most(*image, bytes);
    image->file = std::move(bytes);
    const std::uint64_t reserved = image->pixel_bytes + sum(image->input_bytes);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fits_locked(reserved); });
    ++loaded_;
    held_bytes_ += reserved;
    take_spare_locked(*image);
    note_held_locked();
    decodes_.push_back({std::move(image), std::nullopt, {}, Clock::now()});
    changed_.notify_all();
    return {};
  }

  // The most the original in `bytes` may hold once decoded: 8-bit RGBA (a
  // grey original is converted into a new buffer), and each variant's input
  // with alpha unless the format has none.
  void reserve_at_most(LoadedImage& image, std::span<const std::uint8_t> bytes) const {
    const auto size = img::read_dimensions(bytes);
    if (!size) return;
    constexpr std::uint64_t rgba_bytes = 4;
    image.pixel_bytes = std::uint64_t{size->width} * size->height * rgba_bytes;
    const bool alpha = img::detect_format(bytes) != img::ImageFormat::jpeg;
    const img::Image shape{size->width, size->height, img::PixelLayout::rgb8, {}};
    for (const std::int32_t size_code : requests_[image.request].size_codes)
      image.input_bytes.push_back(detail::prepared_bytes(
          detail::plan_variant(shape, size_code, format_code_, limits_), format_code_, alpha));
  }

  // One original is always let in, however large, so that every one is made;
  // the spare buffer the next one takes counts once.
  bool fits_locked(std::uint64_t bytes) const {
    if (loaded_ == 0) return true;
    const std::uint64_t held = held_bytes_ - spare_.capacity();
    return loaded_ < max_loaded_ && held + bytes <= pixel_budget_;
  }

  // A finished original's buffer is decoded into rather than a new one, which
  // the kernel would have to supply page by page.
  void take_spare_locked(LoadedImage& image) {
    held_bytes_ -= spare_.capacity();
    image.storage = std::exchange(spare_, {});
  }

  void work() {
    while (auto task = next_task()) {
      if (task->plan)
        make(std::move(*task));
      else
        decode(std::move(task->image));
    }
  }

  // Decodes come first: each one frees a full-size variant.
  std::optional<Task> next_task() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return parked_may_start_locked() || !decodes_.empty() || job_may_start_locked() ||
             finished_locked();
    });
    if (parked_may_start_locked()) {
      ++busy_;
      Task task = std::move(parked_.extract(parked_.begin()).mapped());
      start_encoder_locked(task);
      return task;
    }
    if (decodes_.empty() && !job_may_start_locked()) return std::nullopt;
    ++busy_;
    Task task;
    if (!decodes_.empty()) {
      task = std::move(decodes_.front());
      decodes_.pop_front();
      ++decoding_;
    } else {
      std::ranges::pop_heap(jobs_, starts_later);
      task = std::move(jobs_.back());
      jobs_.pop_back();
      if (task.order.rank == 0) --queued_full_size_;
      const LoadedImage& image = *task.image;
      task.encoder_bytes = detail::encoder_bytes(image.plans[*task.plan], format_code_,
                                                 img::has_alpha(image.image.layout));
      if (task.encoder_bytes > 0) {
        task.encoder_turn = next_encoder_turn_++;
        unstarted_encoders_.insert(task.encoder_turn);
      }
      if (image.request <= first_failed_)
        task.lent = lend_locked(needs_resize(image, image.plans[*task.plan]) ? cores_ - 1 : 1,
                                task.order.rank);
    }
    lock.unlock();
    detail::note_step(
        timeline_,
        {task.image->request, size_code_of(task), VariantStep::queued, 1, task.queued, {}});
    return task;
  }

  // A smaller variant leaves a thread for each full-size variant that an
  // original being decoded will bring: those are the longest steps, and one
  // started late ends the batch late.
  bool job_may_start_locked() const {
    if (jobs_.empty()) return false;
    if (jobs_.front().order.rank == 0) return true;
    const std::size_t coming = decodes_.size() + decoding_ + decoded_.size();
    return workers_ - busy_ > coming;
  }

  bool finished_locked() const {
    return loading_done_ && decodes_.empty() && decoding_ == 0 && jobs_.empty() && parked_.empty();
  }

  std::int32_t size_code_of(const Task& task) const {
    return task.plan ? task.image->plans[*task.plan].size_code : 0;
  }

  void decode(std::shared_ptr<LoadedImage> image) {
    const StepSpan span{image->request, 0, VariantStep::decode, 1, Clock::now(), {}};
    auto decoded = detail::decode_original(image->file, std::move(image->storage));
    free_buffer(image->file);
    detail::note_step(timeline_, span);
    std::vector<std::uint64_t> input_bytes;
    if (decoded) {
      image->image = std::move(*decoded);
      const bool alpha = img::has_alpha(image->image.layout);
      for (const std::int32_t size_code : requests_[image->request].size_codes) {
        image->plans.push_back(
            detail::plan_variant(image->image, size_code, format_code_, limits_));
        input_bytes.push_back(detail::prepared_bytes(image->plans.back(), format_code_, alpha));
      }
    }
    // The thread counts as free before the variants it brings are handed on,
    // so that the full-size one may borrow it.
    std::lock_guard lock(mutex_);
    --decoding_;
    --busy_;
    if (decoded) {
      // What the original holds now is known: the rest of its reservation is free.
      held_bytes_ -= image->pixel_bytes + sum(image->input_bytes);
      image->pixel_bytes = image->image.pixels.capacity();
      image->input_bytes = std::move(input_bytes);
      image->pixel_users = image->plans.size();
      held_bytes_ += image->pixel_bytes + sum(image->input_bytes);
      note_held_locked();
    }
    const std::size_t request = image->request;
    if (!decoded) {
      answers_[request] = fail(decoded.error());
      note_failure(request);
      release_locked(*image);
      done_locked(request);
    } else {
      answers_[request]->variants.assign(image->plans.size(), fail(stopped_text));
      decoded_.emplace(request, std::move(image));
    }
    settle_locked(request);
  }

  // `request` is read, decoded or failed; the decoded originals are handed on
  // in request order, so that a failure stops every original after it.
  void settle_locked(std::size_t request) {
    settled_[request] = true;
    for (; published_ < settled_.size() && settled_[published_]; ++published_) {
      const auto decoded = decoded_.find(published_);
      if (decoded == decoded_.end()) continue;
      publish_locked(std::move(decoded->second));
      decoded_.erase(decoded);
    }
    changed_.notify_all();
  }

  void publish_locked(std::shared_ptr<LoadedImage> image) {
    if (image->request > first_failed_) {
      answers_[image->request] = fail(stopped_text);
      release_locked(*image);
      return;
    }
    std::vector<std::size_t> order(image->plans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, std::ranges::greater{},
                             [&](std::size_t i) { return pixel_area(image->plans[i]); });
    image->remaining = order.size();
    if (order.empty()) {
      release_locked(*image);
      done_locked(image->request);
    }
    const auto now = Clock::now();
    for (std::size_t place = 0; place < order.size(); ++place) {
      const VariantOrder rank{place == 0 ? 0u : 1u, image->request,
                              ~pixel_area(image->plans[order[place]])};
      jobs_.push_back({image, order[place], rank, now});
      if (place == 0) ++queued_full_size_;
      std::ranges::push_heap(jobs_, starts_later);
    }
  }

  // No variant reads the original's pixels any more: they are freed, or kept
  // for the next original to decode into while there may be one.
  void release_pixels_locked(LoadedImage& image) {
    held_bytes_ -= image.pixel_bytes;
    image.pixel_bytes = 0;
    const bool more_to_decode = !loading_done_ || !decodes_.empty();
    if (more_to_decode && image.image.pixels.capacity() > spare_.capacity()) {
      held_bytes_ -= spare_.capacity();
      spare_ = std::move(image.image.pixels);
      held_bytes_ += spare_.capacity();
    }
    free_buffer(image.image.pixels);
    changed_.notify_all();
  }

  // One variant of `image` no longer reads its pixels.
  void drop_pixel_use_locked(LoadedImage& image) {
    if (--image.pixel_users == 0) release_pixels_locked(image);
  }

  // The last variant of `image` is done, or none will be made: its place and
  // everything it holds are free.
  void release_locked(LoadedImage& image) {
    --loaded_;
    held_bytes_ -= sum(image.input_bytes);
    image.input_bytes.clear();
    image.pixel_users = 0;
    release_pixels_locked(image);
    if (loading_done_ && decodes_.empty()) {
      held_bytes_ -= spare_.capacity();
      free_buffer(spare_);
    }
  }

  void note_held_locked() {
    if (timeline_) timeline_->note_held_pixels(held_bytes_);
  }

  // Cores that no thread runs on and no queued task waits for, up to `wanted`.
  // A full-size variant (rank 0) may also take the core of a smaller one that
  // waits: those have time to spare while it runs.
  unsigned lend_locked(unsigned wanted, unsigned rank) {
    const std::size_t waiting = rank == 0 ? queued_full_size_ : jobs_.size();
    const std::size_t claimed = busy_ + borrowed_ + decodes_.size() + waiting;
    const unsigned idle = claimed >= cores_ ? 0u : static_cast<unsigned>(cores_ - claimed);
    const unsigned lent = std::min(idle, wanted);
    borrowed_ += lent;
    return lent;
  }

  // Once its input is made, a variant leaves the original's pixels, so that
  // they are freed while the long encodes run.
  void make(Task task) {
    LoadedImage& image = *task.image;
    const std::size_t plan = *task.plan;
    const detail::VariantWork work{1 + task.lent,
                                   task.lent > 0 ? img::WebpThreads::two : img::WebpThreads::one,
                                   timeline_, image.request};
    if (task.prepared) {
      // Its encoder's turn has come after a wait.
      detail::note_step(
          timeline_,
          {image.request, image.plans[plan].size_code, VariantStep::held, 1, task.parked_at, {}});
      task.prepared->converted_from = Clock::now();
    } else if (!stopped_after_failure(image.request)) {
      auto prepared = detail::prepare_variant(image.image, image.plans[plan], format_code_, work);
      if (!prepared) {
        answers_[image.request]->variants[plan] = fail(prepared.error());
        std::lock_guard lock(mutex_);
        note_failure(image.request);
        finish_locked(task);
        return;
      }
      task.prepared = std::make_shared<detail::PreparedVariant>(std::move(*prepared));
      std::lock_guard lock(mutex_);
      if (!task.prepared->original) {
        drop_pixel_use_locked(image);
        task.reads_pixels = false;
      }
      if (task.encoder_bytes > 0) {
        if (!encoder_may_start_locked(task)) return park_locked(std::move(task));
        start_encoder_locked(task);
      }
    }
    if (task.prepared) {
      Result<CreatedVariant> created = detail::finish_variant(
          *task.prepared, folder_, requests_[image.request].name_base, format_code_, work);
      task.prepared.reset();
      const bool failed = !created;
      answers_[image.request]->variants[plan] = std::move(created);
      if (failed) {
        std::lock_guard lock(mutex_);
        note_failure(image.request);
      }
    }
    std::lock_guard lock(mutex_);
    finish_locked(task);
  }

  // The variant of `task` is done, made or not: what it held is free.
  void finish_locked(const Task& task) {
    LoadedImage& image = *task.image;
    if (task.encoding) {
      held_bytes_ -= task.encoder_bytes;
      --encoding_;
    } else if (task.encoder_bytes > 0) {
      unstarted_encoders_.erase(task.encoder_turn);  // it will not encode
    }
    borrowed_ -= task.lent;
    --busy_;
    if (task.reads_pixels) drop_pixel_use_locked(image);
    held_bytes_ -= std::exchange(image.input_bytes[*task.plan], 0);
    if (--image.remaining == 0) {
      release_locked(image);
      done_locked(image.request);
    }
    changed_.notify_all();
  }

  // `request` is finished for good: made, kept as it is, or failed. One
  // stopped behind an earlier failure is not; it may be asked again.
  void done_locked(std::size_t request) {
    if (image_done_ && request <= first_failed_) image_done_();
  }

  // An encoder whose own memory counts starts once every variant of its
  // original has converted, so that the original's pixels are freed before
  // the encoders take their memory (on one core too, where the variants are
  // converted one after another); in the order the variants started in, so
  // that a smaller variant converted sooner does not take the room of a
  // full-size one still converting; and once it fits within the budget beside
  // what is held, or no other such encoder runs, so that it is always made.
  bool encoder_may_start_locked(const Task& task) const {
    return task.image->pixel_users == 0 && *unstarted_encoders_.begin() == task.encoder_turn &&
           (encoding_ == 0 || held_bytes_ + task.encoder_bytes <= pixel_budget_);
  }

  bool parked_may_start_locked() const {
    return !parked_.empty() && encoder_may_start_locked(parked_.begin()->second);
  }

  void start_encoder_locked(Task& task) {
    unstarted_encoders_.erase(task.encoder_turn);
    held_bytes_ += task.encoder_bytes;
    ++encoding_;
    task.encoding = true;
    note_held_locked();
    changed_.notify_all();
  }

  // A converted variant waits for its encoder's turn without its thread,
  // which goes on to convert the others.
  void park_locked(Task task) {
    borrowed_ -= std::exchange(task.lent, 0u);
    --busy_;
    task.parked_at = Clock::now();
    const std::uint64_t turn = task.encoder_turn;
    parked_.emplace(turn, std::move(task));
    changed_.notify_all();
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
  VariantTimeline* timeline_;
  std::uint64_t pixel_budget_;
  std::size_t workers_ = 1;
  unsigned cores_ = 1;
  std::size_t max_loaded_ = 2;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> decodes_;
  std::vector<Task> jobs_;                                       // a heap: the next to start on top
  std::size_t queued_full_size_ = 0;                             // the jobs of rank 0 among them
  std::map<std::size_t, std::shared_ptr<LoadedImage>> decoded_;  // waiting for earlier ones
  std::vector<bool> settled_;
  std::size_t published_ = 0;  // requests before it are handed on
  bool loading_done_ = false;
  std::size_t decoding_ = 0;
  std::size_t busy_ = 0;      // pool threads at a task
  std::size_t borrowed_ = 0;  // further threads those tasks run
  std::size_t encoding_ = 0;  // encoders whose own memory is held
  std::uint64_t next_encoder_turn_ = 0;
  std::set<std::uint64_t> unstarted_encoders_;  // their turns, of variants started
  std::map<std::uint64_t, Task> parked_;        // by turn
  std::size_t loaded_ = 0;
  std::uint64_t held_bytes_ = 0;  // against the pixel budget, the spare buffer included
  img::PixelBuffer spare_;
  std::size_t first_failed_ = std::numeric_limits<std::size_t>::max();
  // One slot per request and variant; each is written by one thread only.
  std::vector<Result<VariantBatch>> answers_;
  std::function<void()> image_done_;
};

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
  const unsigned beyond_four = std::max(variant_encoder_count(format_code), 4u) - 4;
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

std::vector<Result<VariantBatch>> create_variant_sets(std::span<const VariantRequest> requests,
                                                      const std::filesystem::path& variant_folder,
                                                      std::int32_t format_code,
                                                      VariantLimits limits,
                                                      VariantTimeline* timeline,
                                                      std::optional<std::uint64_t> pixel_budget,
                                                      std::function<void()> image_done) {
  return VariantPipeline(requests, variant_folder, format_code, limits, timeline,
                         pixel_budget.value_or(variant_pixel_budget(format_code)),
                         std::move(image_done))
      .run();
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
