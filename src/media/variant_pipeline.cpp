// Reading the originals in, largest first, decoding them and handing their
// variants on in that order.

#include "media/variant_pipeline.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "media/asset_names.hpp"
#include "support/large_blocks.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::media::detail {
namespace {

namespace img = quorvane::imaging;

bool starts_later(const Task& a, const Task& b) {
  return a.order > b.order;
}

std::uint64_t pixel_area(const VariantPlan& plan) {
  return std::uint64_t{plan.pixels.width} * plan.pixels.height;
}

bool needs_resize(const LoadedImage& image, const VariantPlan& plan) {
  return plan.pixels.width != image.image.width || plan.pixels.height != image.image.height;
}

}  // namespace

VariantPipeline::VariantPipeline(std::span<const VariantRequest> requests,
                                 const std::filesystem::path& variant_folder,
                                 std::int32_t format_code, VariantLimits limits,
                                 VariantTimeline* timeline, std::uint64_t pixel_budget,
                                 std::function<void()> image_done, DurableBatch* files)
    : requests_(requests),
      folder_(variant_folder),
      format_code_(format_code),
      limits_(limits),
      timeline_(timeline),
      pixel_budget_(pixel_budget),
      settled_(requests.size(), false),
      finished_(requests.size(), false),
      answers_(requests.size(), fail(stopped_text)),
      image_done_(std::move(image_done)),
      files_(files) {}

std::vector<Result<VariantBatch>> VariantPipeline::run() {
  std::size_t variant_count = 0;
  for (const VariantRequest& request : requests_) variant_count += request.size_codes.size();
  workers_ = std::clamp<std::size_t>(variant_count, 1, variant_encoder_count(format_code_));
  cores_ = usable_cores();
  max_loaded_ = workers_ + 1;
  plan_start_order();
  {
    std::vector<std::jthread> pool;
    for (std::size_t i = 0; i < workers_; ++i) pool.emplace_back([this] { work(); });
    load_all();
  }
  withdraw_stopped();
  return std::move(answers_);
}

// The originals start by decreasing pixel count, whatever their order in the
// request: the largest has the longest chain (decode, full-size encode), and
// one started last ends the batch late while the other cores sit idle. One
// whose header cannot be read starts first: it most likely fails at once,
// and a failure stops the requests after it before their work is spent.
void VariantPipeline::plan_start_order() {
  constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> area(requests_.size(), unknown);
  for (std::size_t request = 0; request < requests_.size(); ++request)
    if (const auto size = img::read_file_dimensions(requests_[request].original))
      area[request] = std::uint64_t{size->width} * size->height;
  start_order_.resize(requests_.size());
  for (std::size_t i = 0; i < start_order_.size(); ++i) start_order_[i] = i;
  std::ranges::stable_sort(start_order_, std::ranges::greater{},
                           [&](std::size_t request) { return area[request]; });
}

// On the calling thread: reads the originals largest first and hands each to
// the pool once there is room for it decoded. Those after a failure in
// request order are skipped; those before it still run.
void VariantPipeline::load_all() {
  for (std::size_t sequence = 0; sequence < start_order_.size(); ++sequence) {
    const std::size_t request = start_order_[sequence];
    if (stopped_after_failure(request)) {
      std::lock_guard lock(mutex_);
      settle_locked(sequence);
      continue;
    }
    if (auto loaded = load(request, sequence); !loaded) {
      std::lock_guard lock(mutex_);
      answers_[request] = fail(loaded.error());
      note_failure(request);
      settle_locked(sequence);
      done_locked(request);
    }
  }
  std::lock_guard lock(mutex_);
  loading_done_ = true;
  changed_.notify_all();
}

Status VariantPipeline::load(std::size_t request, std::size_t sequence) {
  const VariantRequest& asked = requests_[request];
  answers_[request] = VariantBatch{};
  QV_TRY_ASSIGN(auto bytes, detail::read_source(asked.original));
  if (auto reason = detail::kept_reason(bytes)) {
    detail::print_kept_original(asked.name_base, *reason);
    std::lock_guard lock(mutex_);
    answers_[request]->kept_as_original = true;
    answers_[request]->kept_reason = std::move(*reason);
    settle_locked(sequence);
    done_locked(request);
    return {};
  }
  auto image = std::make_shared<LoadedImage>();
  image->request = request;
  image->sequence = sequence;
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
void VariantPipeline::reserve_at_most(LoadedImage& image,
                                      std::span<const std::uint8_t> bytes) const {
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

void VariantPipeline::work() {
  while (auto task = next_task()) {
    if (task->plan)
      make(std::move(*task));
    else
      decode(std::move(task->image));
  }
}

// Decodes come first: each one frees a full-size variant.
std::optional<Task> VariantPipeline::next_task() {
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
bool VariantPipeline::job_may_start_locked() const {
  if (jobs_.empty()) return false;
  if (jobs_.front().order.rank == 0) return true;
  const std::size_t coming = decodes_.size() + decoding_ + decoded_.size();
  return workers_ - busy_ > coming;
}

bool VariantPipeline::finished_locked() const {
  return loading_done_ && decodes_.empty() && decoding_ == 0 && jobs_.empty() && parked_.empty();
}

std::int32_t VariantPipeline::size_code_of(const Task& task) const {
  return task.plan ? task.image->plans[*task.plan].size_code : 0;
}

void VariantPipeline::decode(std::shared_ptr<LoadedImage> image) {
  const StepSpan span{image->request, 0, VariantStep::decode, 1, Clock::now(), {}};
  auto decoded = detail::decode_original(image->file, std::move(image->storage));
  free_buffer(image->file);
  detail::note_step(timeline_, span);
  std::vector<std::uint64_t> input_bytes;
  if (decoded) {
    image->image = std::move(*decoded);
    const bool alpha = img::has_alpha(image->image.layout);
    for (const std::int32_t size_code : requests_[image->request].size_codes) {
      image->plans.push_back(detail::plan_variant(image->image, size_code, format_code_, limits_));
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
  const std::size_t sequence = image->sequence;
  if (!decoded) {
    answers_[request] = fail(decoded.error());
    note_failure(request);
    release_locked(*image);
    done_locked(request);
  } else {
    answers_[request]->variants.assign(image->plans.size(), fail(stopped_text));
    decoded_.emplace(sequence, std::move(image));
  }
  settle_locked(sequence);
}

// The original at `sequence` is read, decoded, skipped or failed; the decoded
// originals are handed on in the order they started in, so that each is
// freed in turn, and one after a failure in request order starts nothing.
void VariantPipeline::settle_locked(std::size_t sequence) {
  settled_[sequence] = true;
  for (; published_ < settled_.size() && settled_[published_]; ++published_) {
    const auto decoded = decoded_.find(published_);
    if (decoded == decoded_.end()) continue;
    publish_locked(std::move(decoded->second));
    decoded_.erase(decoded);
  }
  changed_.notify_all();
}

void VariantPipeline::publish_locked(std::shared_ptr<LoadedImage> image) {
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
    const VariantOrder rank{place == 0 ? 0u : 1u, image->sequence,
                            ~pixel_area(image->plans[order[place]])};
    jobs_.push_back({image, order[place], rank, now});
    if (place == 0) ++queued_full_size_;
    std::ranges::push_heap(jobs_, starts_later);
  }
}

// Cores that no thread runs on and no queued task waits for, up to `wanted`.
// A full-size variant (rank 0) may also take the core of a smaller one that
// waits: those have time to spare while it runs.
unsigned VariantPipeline::lend_locked(unsigned wanted, unsigned rank) {
  const std::size_t waiting = rank == 0 ? queued_full_size_ : jobs_.size();
  const std::size_t claimed = busy_ + borrowed_ + decodes_.size() + waiting;
  const unsigned idle = claimed >= cores_ ? 0u : static_cast<unsigned>(cores_ - claimed);
  const unsigned lent = std::min(idle, wanted);
  borrowed_ += lent;
  return lent;
}

// `request` is finished for good: made, kept as it is, or failed. It is
// reported once every request before it is, so that progress runs in request
// order: one finished early may still be stopped by an earlier failure, and
// one stopped behind an earlier failure is not finished; it may be asked
// again.
void VariantPipeline::done_locked(std::size_t request) {
  finished_[request] = true;
  for (; reported_ < finished_.size() && reported_ <= first_failed_ && finished_[reported_];
       ++reported_)
    if (image_done_) image_done_();
}

bool VariantPipeline::stopped_after_failure(std::size_t request) {
  std::lock_guard lock(mutex_);
  return request > first_failed_;
}

void VariantPipeline::note_failure(std::size_t request) {
  first_failed_ = std::min(first_failed_, request);
}

// Once the pool is done: an original after the first failure in request order
// that started before the failure (being larger) answers as one never
// started, and its staged variants are dropped, so that neither the answers
// nor the files depend on the order the work ran in.
void VariantPipeline::withdraw_stopped() {
  if (first_failed_ >= requests_.size()) return;
  std::set<std::filesystem::path> kept;
  std::set<std::filesystem::path> withdrawn;
  for (std::size_t request = 0; request < requests_.size(); ++request)
    for (const std::int32_t size_code : requests_[request].size_codes)
      (request > first_failed_ ? withdrawn : kept)
          .insert(folder_ / variant_asset_file_name(requests_[request].name_base, size_code));
  for (std::size_t request = first_failed_ + 1; request < requests_.size(); ++request)
    answers_[request] = fail(stopped_text);
  // A name that an earlier request writes too stays its.
  for (const auto& path : kept) withdrawn.erase(path);
  if (files_) files_->drop(withdrawn);
}

}  // namespace quorvane::media::detail
