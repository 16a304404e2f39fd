#include "media/variant_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "media/variant_creator.hpp"

namespace quorvane::media::detail {
namespace {

namespace fs = std::filesystem;

// Where a job's answer is: its original's request and the variant in it.
struct VariantSlot {
  std::size_t request = 0;
  std::size_t variant = 0;
};

class JobRun {
 public:
  JobRun(const fs::path& variant_folder, const OptimizationSettings& settings, AssetSync& sync,
         Log& log)
      : variant_folder_(variant_folder), settings_(settings), sync_(sync), log_(log) {}

  Status run(std::vector<CreationJob> pending, ImageFailures failures,
             const ImagesMadeSink& images_made) {
    if (images_made) {
      std::set<std::pair<fs::path, std::string>> images;
      for (const CreationJob& job : pending) images.emplace(job.original, job.hash);
      images_made_ = {.completed = 0, .total = images.size()};
      image_done_ = [this, &images_made] {
        ++images_made_.completed;
        images_made(images_made_);
      };
      images_made(images_made_);
    }
    // A batch stops at its first failing image; set aside, that image is
    // named and the images stopped behind it run again in a batch of their own.
    while (!pending.empty()) {
      QV_TRY_ASSIGN(pending, run_batch(pending, failures));
    }
    // The rows of an image set aside stay: its earlier variants are still
    // what the published pages show.
    std::erase_if(sync_.obsolete_rows, [&](const AssetSync::Row& row) {
      return std::ranges::any_of(sync_.unprepared,
                                 [&](const auto& set_aside) { return set_aside.hash == row.hash; });
    });
    return {};
  }

 private:
  // One batch for all: originals are decoded while the variants of others are
  // encoded, and the encoders of several originals share the cores. Each
  // original is decoded once, and a file asked twice (a name listed twice) is
  // made once, so that no two encoders write it at once. Answers the jobs
  // stopped by another image's failure.
  Result<std::vector<CreationJob>> run_batch(std::span<const CreationJob> jobs,
                                             ImageFailures failures) {
    std::vector<VariantRequest> requests;
    std::vector<VariantSlot> slots;
    std::map<std::pair<fs::path, std::string>, std::size_t> request_of;
    std::map<std::pair<std::string, std::int32_t>, VariantSlot> slot_of;
    for (const CreationJob& job : jobs) {
      const auto [request, added] =
          request_of.try_emplace({job.original, job.hash}, requests.size());
      if (added) requests.push_back({job.original, job.hash, {}});
      auto& sizes = requests[request->second].size_codes;
      const auto [slot, new_file] =
          slot_of.try_emplace({job.hash, job.size}, VariantSlot{request->second, sizes.size()});
      if (new_file) sizes.push_back(job.size);
      slots.push_back(slot->second);
    }
    const auto batches =
        create_variant_sets(requests, variant_folder_, settings_.format_code,
                            {settings_.large_limit, settings_.medium_limit, settings_.small_limit},
                            nullptr, std::nullopt, image_done_);
    if (failures == ImageFailures::fail_sync) {
      QV_TRY(record_created(jobs, slots, batches));
      return std::vector<CreationJob>{};
    }
    return set_aside_failures(jobs, slots, batches);
  }

  // The text of the request's first failure, as a whole or in a variant.
  static std::optional<std::string> failure_of(const Result<VariantBatch>& batch) {
    if (!batch) return batch.error();
    for (const auto& variant : batch->variants)
      if (!variant) return variant.error();
    return std::nullopt;
  }

  Result<std::vector<CreationJob>> set_aside_failures(
      std::span<const CreationJob> jobs, std::span<const VariantSlot> slots,
      const std::vector<Result<VariantBatch>>& batches) {
    std::vector<CreationJob> stopped;
    std::vector<CreationJob> made;
    std::vector<VariantSlot> made_slots;
    std::set<std::size_t> named;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::size_t request = slots[i].request;
      const auto failure = failure_of(batches[request]);
      if (!failure) {
        made.push_back(jobs[i]);
        made_slots.push_back(slots[i]);
      } else if (*failure == variant_creation_stopped_text) {
        stopped.push_back(jobs[i]);
      } else if (named.insert(request).second) {
        log_.print(fmt::format("[asset_analyzer] Set aside Image={}: {}",
                               jobs[i].original.filename().string(), *failure));
        sync_.unprepared.push_back({jobs[i].hash, *failure});
      }
    }
    // Every job stopped and none failed of its own: running them again would
    // stop them again.
    if (named.empty() && made.empty() && !stopped.empty())
      return fail(std::string(variant_creation_stopped_text));
    QV_TRY(record_created(made, made_slots, batches));
    return stopped;
  }

  // The line for an original that gets no variants; the creator has printed
  // the same words already.
  void note_kept_original(const CreationJob& job, const VariantBatch& batch) {
    log_.append(
        fmt::format("[asset_analyzer] {} {}: no size variants, the original is used as it is",
                    job.hash, batch.kept_reason));
  }

  // The answers in the order of the jobs; the first failure fails the save.
  Status record_created(std::span<const CreationJob> jobs, std::span<const VariantSlot> slots,
                        const std::vector<Result<VariantBatch>>& batches) {
    std::vector<bool> noted(batches.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      QV_TRY_ASSIGN(const VariantBatch& batch, batches[slots[i].request]);
      if (batch.kept_as_original) {
        if (!noted[slots[i].request]) note_kept_original(jobs[i], batch);
        noted[slots[i].request] = true;
        continue;
      }
      if (slots[i].variant >= batch.variants.size()) return fail("Variant was not created");
      QV_TRY_ASSIGN(const CreatedVariant created, batch.variants[slots[i].variant]);
      sync_.created.push_back({jobs[i].hash, created});
    }
    return {};
  }

  const fs::path& variant_folder_;
  const OptimizationSettings& settings_;
  AssetSync& sync_;
  Log& log_;
  // The images of this sync whose variants are finished, and the call that
  // counts one more (empty without a sink).
  records::WorkProgress images_made_;
  std::function<void()> image_done_;
};

}  // namespace

Status run_creation_jobs(std::vector<CreationJob> jobs, const fs::path& variant_folder,
                         const OptimizationSettings& settings, ImageFailures failures,
                         const ImagesMadeSink& images_made, AssetSync& sync, Log& log) {
  return JobRun(variant_folder, settings, sync, log).run(std::move(jobs), failures, images_made);
}

}  // namespace quorvane::media::detail
