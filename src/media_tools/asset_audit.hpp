#pragma once
// The local asset audit: every image the site uses (article bodies and
// thumbnails, block settings, layout backgrounds, the favicon, as
// media::AssetUsage reads them), in every size it needs (an original published
// as it is needs only itself), checked
// against the dictionary and variant rows of the project database, the variant
// files of the build folder and the deployed Worker's asset index; then the
// stored rows and the media files that nothing accounts for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"
#include "media/optimization_settings.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::media_tools {

struct AssetIntegrityEntry {
  std::string hash;
  std::int64_t source_id = 0;
  std::string source_title;
  std::int32_t size = 0;  // the AssetSize code; JSON shows its label
  // The article id whose project_assets rows must hold this size: the article
  // for bodies and backgrounds, -1 for blocks and the favicon.
  std::int64_t owner_id = 0;
  bool registered = false;   // db_status
  bool file_exists = false;  // file_status
  bool in_worker = false;    // d1_status
  // False when the site keeps no image index in its Worker: d1_status "not_used".
  bool worker_checked = true;
};

struct StoredVariantOrphan {
  std::int64_t article_id = 0;
  std::int64_t asset_id = 0;
  std::int32_t size = 0;
  std::string hash;
};

struct AssetIntegrityReport {
  std::vector<AssetIntegrityEntry> body_images;
  std::vector<AssetIntegrityEntry> block_images;
  std::vector<AssetIntegrityEntry> bg_images;
  std::vector<AssetIntegrityEntry> favicon;
  std::vector<StoredVariantOrphan> db_orphans;
  std::vector<std::string> file_orphans;
  std::vector<std::string> debug_logs;
  // Not part of the answer: the file names the entries expect in the two
  // media folders, for the repair.
  std::unordered_set<std::string> expected_file_names;
};

// "large", "medium", "small", "original" for 1 to 4, "unknown" otherwise.
std::string_view size_label(std::int32_t size_code);

// The answer's JSON form (members in key order, lists in report order).
json::Value report_value(const AssetIntegrityReport& report);

// The steps of the audit (1 to 7) and of its repair (8 to 11), as the
// interface counts them: each is sent to it as its number.
enum class AuditStep : int {
  started = 1,
  rows_loaded = 2,
  article_bodies_checked = 3,
  block_instances_checked = 4,
  backgrounds_checked = 5,
  favicon_checked = 6,
  finished = 7,
  repair_started = 8,
  missing_originals_found = 9,
  missing_references_found = 10,
  repair_committed = 11,
};

// Receives the progress steps.
using ProgressSink = std::function<void(AuditStep step)>;

// What the pass over an open project database needs.
struct AuditInputs {
  std::string project_name;
  media::OptimizationSettings limits;
  std::unordered_set<std::string> worker_names;
  std::vector<std::string> first_log_lines;
  std::filesystem::path project_media_folder;
  std::filesystem::path build_media_folder;
  // Whether `worker_names` holds the Worker's index; without it the entries'
  // Worker column is not checked.
  bool worker_index = true;
  // The audit needs the block types of global_assets.db (opened without being
  // created) and fails without them; the repair only needs the references and
  // goes on with "Unknown Block" titles.
  enum class BlockTypes { required, optional } block_types = BlockTypes::required;
};

// Steps from the loading of the stored rows to the leftovers, sending progress
// 2 to 6. Fails with the database's text when a statement cannot be prepared or
// run, or when global_assets.db cannot be opened or has no block_types table
// (only when they are required).
Result<AssetIntegrityReport> audit_open_project(storage::Connection& connection,
                                                const AuditInputs& inputs,
                                                const ProgressSink& progress);

// Whether the site's Worker holds an image index to compare with: only in R2
// delivery, and only once the site was published.
enum class WorkerIndex { compared, absent };

// The whole audit of `project_name`, sending progress 1 to 7. With
// WorkerIndex::compared, `token` and `subdomain` reach the Worker; with absent
// the local parts run alone. The fatal failures are the project database's
// ("Database file not found at: …"), the Worker list's ("ERR_D1_…"), the
// folders' and the database's texts. Writes nothing.
Result<AssetIntegrityReport> audit_local_assets(std::string_view project_name,
                                                const std::optional<std::string>& token,
                                                std::string_view subdomain, WorkerIndex index,
                                                const ProgressSink& progress);

}  // namespace quorvane::media_tools
