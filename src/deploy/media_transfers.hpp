#pragma once
// Moving many media files of one project between its build folder and the
// shared R2 bucket through the project's Worker: at most five transfers of one
// call at a time, each runner keeping its connection alive, every finished
// transfer reported in order with the number finished so far.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

inline constexpr std::string_view sync_progress_event = "r2-sync-progress";

// Called once per successful transfer, never twice at once, with `completed`
// rising by one from 1.
using ProgressSink = std::function<void(const records::R2SyncProgress&)>;

struct Transfer {
  enum class Kind : std::uint8_t { upload, remove };
  Kind kind = Kind::upload;
  std::string file_name;                  // the bare name, also the event's
  std::filesystem::path local_path = {};  // uploads only
};

struct TransferPlan {
  std::string subdomain;
  std::string project_name;
  std::string sub_dir;
  std::string token;
  std::vector<Transfer> transfers;                                  // in starting order
  std::uint64_t total = 0;                                          // the events' `total`
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;  // per request; none: no limit
};

// project + "/" + sub-folder + "/" + name, unchanged.
std::string object_key(std::string_view project_name, std::string_view sub_dir,
                       std::string_view file_name);

// The file `name` of the project's build assets sub-folder, when both names are
// relative without a parent component and something readable is there; none
// otherwise, so that nothing outside the assets folder is ever read.
std::optional<std::filesystem::path> local_asset_path(const std::filesystem::path& assets_folder,
                                                      std::string_view sub_dir,
                                                      std::string_view name);

// Runs every transfer to its end; answers the error of the earliest transfer (in
// starting order) that failed, or success.
Status run_transfers(const TransferPlan& plan, const ProgressSink& progress);

// `sync_r2_alignment_api`: deletes the objects of `to_delete`, uploads the build
// files of `to_copy`. A name in both lists refuses the whole call before any
// transfer.
Status sync_r2_alignment(std::string_view project_name, std::string_view sub_dir,
                         const std::vector<std::string>& to_copy,
                         const std::vector<std::string>& to_delete, const ProgressSink& progress);

// `upload_batch_to_r2_api`: uploads the build files of `file_names`.
Status upload_batch(std::string_view project_name, std::string_view sub_dir,
                    const std::vector<std::string>& file_names, const ProgressSink& progress);

// `upload_single_file_to_r2_api` and `delete_single_file_from_r2_api`.
Status upload_single_file(std::string_view project_name, std::string_view sub_dir,
                          std::string_view file_name);
Status delete_single_file(std::string_view project_name, std::string_view sub_dir,
                          std::string_view file_name);

// `sync_build_media_to_r2_api`: every regular file directly in the project's
// build media folder, one after another, under "{project}/media/{name}". A
// missing media folder is success with nothing done. Every file is attempted;
// when any failed the answer is a failure counting them and naming the first.
Status sync_build_media(std::string_view project_name);

}  // namespace quorvane::deploy
