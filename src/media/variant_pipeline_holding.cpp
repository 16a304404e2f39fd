// Making each variant of a batch, and what the batch holds against its pixel
// budget while it does.

#include "media/variant_pipeline.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "support/large_blocks.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::media::detail {

namespace img = quorvane::imaging;

// One original is always let in, however large, so that every one is made;
// the spare buffer the next one takes counts once.
bool VariantPipeline::fits_locked(std::uint64_t bytes) const {
  if (loaded_ == 0) return true;
  const std::uint64_t held = held_bytes_ - spare_.capacity();
  return loaded_ < max_loaded_ && held + bytes <= pixel_budget_;
}

// A finished original's buffer is decoded into rather than a new one, which
// the kernel would have to supply page by page.
void VariantPipeline::take_spare_locked(LoadedImage& image) {
  held_bytes_ -= spare_.capacity();
  image.storage = std::exchange(spare_, {});
}

// No variant reads the original's pixels any more: they are freed, or kept
// for the next original to decode into while there may be one.
void VariantPipeline::release_pixels_locked(LoadedImage& image) {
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
void VariantPipeline::drop_pixel_use_locked(LoadedImage& image) {
  if (--image.pixel_users == 0) release_pixels_locked(image);
}

// The last variant of `image` is done, or none will be made: its place and
// everything it holds are free.
void VariantPipeline::release_locked(LoadedImage& image) {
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

void VariantPipeline::note_held_locked() {
  if (timeline_) timeline_->note_held_pixels(held_bytes_);
}

// Once its input is made, a variant leaves the original's pixels, so that
// they are freed while the long encodes run.
void VariantPipeline::make(Task task) {
  LoadedImage& image = *task.image;
  const std::size_t plan = *task.plan;
  const detail::VariantWork work{1 + task.lent,
                                 task.lent > 0 ? img::WebpThreads::two : img::WebpThreads::one,
                                 timeline_, image.request, files_};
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
void VariantPipeline::finish_locked(const Task& task) {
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

// An encoder whose own memory counts starts once every variant of its
// original has converted, so that the original's pixels are freed before
// the encoders take their memory (on one core too, where the variants are
// converted one after another); in the order the variants started in, so
// that a smaller variant converted sooner does not take the room of a
// full-size one still converting; and once it fits within the budget beside
// what is held, or no other such encoder runs, so that it is always made.
bool VariantPipeline::encoder_may_start_locked(const Task& task) const {
  return task.image->pixel_users == 0 && *unstarted_encoders_.begin() == task.encoder_turn &&
         (encoding_ == 0 || held_bytes_ + task.encoder_bytes <= pixel_budget_);
}

bool VariantPipeline::parked_may_start_locked() const {
  return !parked_.empty() && encoder_may_start_locked(parked_.begin()->second);
}

void VariantPipeline::start_encoder_locked(Task& task) {
  unstarted_encoders_.erase(task.encoder_turn);
  held_bytes_ += task.encoder_bytes;
  ++encoding_;
  task.encoding = true;
  note_held_locked();
  changed_.notify_all();
}

// A converted variant waits for its encoder's turn without its thread,
// which goes on to convert the others.
void VariantPipeline::park_locked(Task task) {
  borrowed_ -= std::exchange(task.lent, 0u);
  --busy_;
  task.parked_at = Clock::now();
  const std::uint64_t turn = task.encoder_turn;
  parked_.emplace(turn, std::move(task));
  changed_.notify_all();
}

}  // namespace quorvane::media::detail
