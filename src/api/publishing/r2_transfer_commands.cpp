// Media transfers between the build folder and the shared R2 bucket, and the
// bucket's listing.

#include "api/publishing/commands.hpp"
#include "deploy/media_transfers.hpp"
#include "deploy/r2_object_listing.hpp"

namespace quorvane::api::publishing {
namespace {

// Events go out from whichever runner finished a transfer; a window that is
// gone does not stop the transfers.
deploy::ProgressSink progress_to_windows(const CommandContext& context) {
  // The handle is captured by value, so the sink holds its own share of it and does not depend on
  // the context outliving the transfers. Capturing the context by reference would lose that.
  return [application = context.application](const records::R2SyncProgress& progress) {
    if (application) application->emit(deploy::sync_progress_event, records::to_json(progress));
  };
}

}  // namespace

Result<void> upload_single_file_to_r2_api(CommandContext&, std::string project_name,
                                          std::string sub_dir, std::string file_name) {
  // Takes no progress sink, so the caller learns the outcome from the result alone.
  return deploy::upload_single_file(project_name, sub_dir, file_name);
}

Result<void> delete_single_file_from_r2_api(CommandContext&, std::string project_name,
                                            std::string sub_dir, std::string file_name) {
  return deploy::delete_single_file(project_name, sub_dir, file_name);
}

// The two unnamed texts are the account id and the bucket name. They are accepted but have no
// effect: only the project name reaches the transfer.
Result<void> sync_build_media_to_r2_api(CommandContext&, std::string project_name, std::string,
                                        std::string) {
  return deploy::sync_build_media(project_name);
}

Result<json::Value> get_r2_objects_api(CommandContext&, std::string project_name) {
  // The listing is already a JSON value and is answered as it comes, errors included.
  return deploy::list_r2_objects(project_name);
}

Result<void> sync_r2_alignment_api(CommandContext& context, std::string project_name,
                                   std::string sub_dir, std::vector<std::string> to_copy,
                                   std::vector<std::string> to_delete) {
  // Both lists have the same type, so swapping them would compile and would delete the files meant
  // to be copied.
  return deploy::sync_r2_alignment(project_name, sub_dir, to_copy, to_delete,
                                   progress_to_windows(context));
}

Result<void> upload_batch_to_r2_api(CommandContext& context, std::string project_name,
                                    std::string sub_dir, std::vector<std::string> file_names) {
  // Builds its own sink for this call, sending the same event as the alignment transfers.
  return deploy::upload_batch(project_name, sub_dir, file_names, progress_to_windows(context));
}

}  // namespace quorvane::api::publishing
