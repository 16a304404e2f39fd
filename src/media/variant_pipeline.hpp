#pragma once
// The batch behind create_variant_sets: the originals read largest first,
// decoded and their variants made on a pool of threads within a pixel budget
// (see create_variant_sets for the rules); internal to the media library.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "imaging/image.hpp"
#include "media/variant_creator.hpp"
#include "media/variant_steps.hpp"
#include "support/result.hpp"

namespace quorvane::media::detail {

using Clock = std::chrono::steady_clock;
inline constexpr const char* stopped_text = variant_creation_stopped_text.data();

// What an original holds against the pixel budget, guarded by the pipeline's
// mutex: its decoded pixels until no variant needs them, and each variant's
// encoder input until that variant is done. Before the decode both are the
// most they can be; after it, what they are.
struct LoadedImage {
  std::size_t request = 0;
  std::size_t sequence = 0;        // its place in the order the originals start in
  std::vector<std::uint8_t> file;  // until decoded
  imaging::PixelBuffer storage;    // a finished original's buffer, to decode into
  imaging::Image image;
  std::vector<VariantPlan> plans;
  std::size_t remaining = 0;               // variants not yet done
  std::size_t pixel_users = 0;             // variants that still read `image`
  std::uint64_t pixel_bytes = 0;           // held for `image`
  std::vector<std::uint64_t> input_bytes;  // held for each variant's encoder input
};

// The order variants start in: every original's largest (its full-size
// variant, the longest step of all) before the rest, so that none of those
// starts late; then original by original in the order they started in, so
// that each is freed in turn, largest first.
struct VariantOrder {
  unsigned rank = 0;  // 0 for an original's largest variant
  std::size_t sequence = 0;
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

inline std::uint64_t sum(std::span<const std::uint64_t> values) {
  std::uint64_t total = 0;
  for (const std::uint64_t value : values) total += value;
  return total;
}

class VariantPipeline {
 public:
  VariantPipeline(std::span<const VariantRequest> requests,
                  const std::filesystem::path& variant_folder, std::int32_t format_code,
                  VariantLimits limits, VariantTimeline* timeline, std::uint64_t pixel_budget,
                  std::function<void()> image_done, DurableBatch* files);
  std::vector<Result<VariantBatch>> run();

 private:
  // Reading the originals in, decoding them and handing their variants on.
  void plan_start_order();
  void load_all();
  Status load(std::size_t request, std::size_t sequence);
  void reserve_at_most(LoadedImage& image, std::span<const std::uint8_t> bytes) const;
  void work();
  std::optional<Task> next_task();
  bool job_may_start_locked() const;
  bool finished_locked() const;
  std::int32_t size_code_of(const Task& task) const;
  void decode(std::shared_ptr<LoadedImage> image);
  void settle_locked(std::size_t sequence);
  void publish_locked(std::shared_ptr<LoadedImage> image);
  unsigned lend_locked(unsigned wanted, unsigned rank);
  void done_locked(std::size_t request);
  bool stopped_after_failure(std::size_t request);
  void note_failure(std::size_t request);
  void withdraw_stopped();

  // Making each variant, and what the batch holds against its budget.
  bool fits_locked(std::uint64_t bytes) const;
  void take_spare_locked(LoadedImage& image);
  void release_pixels_locked(LoadedImage& image);
  void drop_pixel_use_locked(LoadedImage& image);
  void release_locked(LoadedImage& image);
  void note_held_locked();
  void make(Task task);
  void finish_locked(const Task& task);
  bool encoder_may_start_locked(const Task& task) const;
  bool parked_may_start_locked() const;
  void start_encoder_locked(Task& task);
  void park_locked(Task task);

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
  std::vector<std::size_t> start_order_;                         // requests, largest first
  std::map<std::size_t, std::shared_ptr<LoadedImage>> decoded_;  // by sequence, waiting for earlier
  std::vector<bool> settled_;                                    // by sequence
  std::size_t published_ = 0;   // sequences before it are handed on
  std::vector<bool> finished_;  // by request: done for good
  std::size_t reported_ = 0;    // requests before it are reported done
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
  imaging::PixelBuffer spare_;
  std::size_t first_failed_ = std::numeric_limits<std::size_t>::max();
  // One slot per request and variant; each is written by one thread only.
  std::vector<Result<VariantBatch>> answers_;
  std::function<void()> image_done_;
  DurableBatch* files_;  // where the variants wait for their names
};

}  // namespace quorvane::media::detail
