#pragma once
// Making the variants an asset sync decided on, in one batch, and sorting the
// answers into the sync; internal to the media library.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/analyzer_support.hpp"
#include "media/asset_analyzer.hpp"
#include "media/optimization_settings.hpp"
#include "support/result.hpp"

namespace quorvane::media::detail {

// One variant to create, in the order the decisions were made.
struct CreationJob {
  std::filesystem::path original;
  std::string hash;
  std::int32_t size = 0;
};

// Creates the variants of `jobs` into `variant_folder` and adds what was made
// to `sync` (and, with ImageFailures::set_aside, the images that failed to
// `sync.unprepared`, their rows kept). Fails with the first failure's text
// under ImageFailures::fail_sync.
Status run_creation_jobs(std::vector<CreationJob> jobs, const std::filesystem::path& variant_folder,
                         const OptimizationSettings& settings, ImageFailures failures,
                         const ImagesMadeSink& images_made, AssetSync& sync, Log& log);

}  // namespace quorvane::media::detail
