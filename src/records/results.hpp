/*
 * Plain value types that carry answers and progress out of the backend. They hold data and compare
 * member by member, with no logic that ties one member to another, so whoever fills a record must
 * keep its counts, totals and flags consistent. Their JSON keys come from tables.hpp, not from the
 * member names here.
 */
#pragma once
// Records the backend only writes: command answers and event payloads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::records {

struct OrphanD1Project {
  std::string project_name;
  // Signed 64-bit, unlike the unsigned counters in the other records here.
  std::int64_t record_count = 0;

  friend bool operator==(const OrphanD1Project&, const OrphanD1Project&) = default;
};

// The payload of the event "r2-sync-progress".
struct R2SyncProgress {
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::string file_name;

  friend bool operator==(const R2SyncProgress&, const R2SyncProgress&) = default;
};

// How far a long step is: `completed` of `total` things done. The payload of
// the events "deploy-progress" (files sent) and "image-variants-progress"
// (images whose variants are made).
struct WorkProgress {
  std::uint64_t completed = 0;
  std::uint64_t total = 0;

  friend bool operator==(const WorkProgress&, const WorkProgress&) = default;
};

struct MediaAssetItem {
  std::string file_name;
  std::string asset_hash;
  std::int32_t target_format = 0;
  std::string absolute_path;
  // None is still written, as null, so the key is present in each item.
  std::optional<std::string> original_filename;

  friend bool operator==(const MediaAssetItem&, const MediaAssetItem&) = default;
};

struct UnusedMediaItem {
  std::string file_name;
  std::optional<std::string> original_filename;

  friend bool operator==(const UnusedMediaItem&, const UnusedMediaItem&) = default;
};

struct ResolvedAssetFile {
  std::string file_name;
  std::string absolute_path;

  friend bool operator==(const ResolvedAssetFile&, const ResolvedAssetFile&) = default;
};

struct AssetsSummary {
  std::uint32_t html = 0;
  std::uint32_t json = 0;
  std::uint32_t css_js = 0;
  std::uint32_t image = 0;
  std::uint32_t audio = 0;
  std::uint32_t video = 0;
  std::uint32_t other = 0;
  // Stored, not computed: filling the seven counters above does not change it.
  std::uint32_t total = 0;

  friend bool operator==(const AssetsSummary&, const AssetsSummary&) = default;
};

struct StorageSummary {
  std::string name;
  bool db_exists = false;
  std::string db_size_formatted;
  std::uint32_t backup_count = 0;
  std::string backup_size_formatted;
  std::uint32_t kv_backup_count = 0;
  std::uint32_t media_count = 0;
  std::string media_size_formatted;
  // The raw byte count travels beside its formatted text below; set both from the same number.
  std::uint64_t total_size_bytes = 0;
  std::string total_size_formatted;

  friend bool operator==(const StorageSummary&, const StorageSummary&) = default;
};

struct DeleteStepResult {
  std::string step_name;
  bool success = false;
  std::string detail;

  friend bool operator==(const DeleteStepResult&, const DeleteStepResult&) = default;
};

struct DeleteProjectReport {
  std::string project_name;
  // Independent of the success flags in steps; adding a failed step leaves it unchanged.
  bool overall_success = false;
  std::vector<DeleteStepResult> steps;

  // Also compares steps element by element, so the same steps in another order make two reports
  // unequal.
  friend bool operator==(const DeleteProjectReport&, const DeleteProjectReport&) = default;
};

// Compact text through to_json, with the steps nested as an array of objects.
std::string write_delete_project_report(const DeleteProjectReport& report);

}  // namespace quorvane::records
