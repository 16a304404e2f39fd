#pragma once
// The command bodies of the publishing area (deployment, the Worker secret, the
// shared bucket and its transfers), one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::publishing {

Result<records::ProjectStorageConfig> load_project_storage_config_command(CommandContext& context,
                                                                          std::string project_name);
Result<void> save_project_storage_config_command(CommandContext& context, std::string project_name,
                                                 std::string image_dest, std::string backup_dest);
Result<void> cleanup_orphan_r2_project_api(CommandContext& context, std::string project_name);
Result<void> delete_orphan_d1_records_api(CommandContext& context,
                                          std::vector<std::string> orphan_names);
Result<void> delete_single_file_from_r2_api(CommandContext& context, std::string project_name,
                                            std::string sub_dir, std::string file_name);
Result<std::string> deploy_wrangler_api(CommandContext& context, std::string current_dir,
                                        std::string account_id);
Result<std::vector<records::OrphanD1Project>> detect_orphan_d1_projects_api(
    CommandContext& context, std::vector<std::string> active_names);
Result<std::vector<std::string>> detect_orphan_r2_projects_api(CommandContext& context);
Result<json::Value> get_r2_objects_api(CommandContext& context, std::string project_name);
Result<std::string> set_wrangler_secret_api(CommandContext& context, std::string current_dir,
                                            std::string project_name, std::string secret_value);
Result<void> sync_build_media_to_r2_api(CommandContext& context, std::string project_name,
                                        std::string account_id, std::string bucket_name);
Result<void> sync_r2_alignment_api(CommandContext& context, std::string project_name,
                                   std::string sub_dir, std::vector<std::string> to_copy,
                                   std::vector<std::string> to_delete);
Result<void> upload_batch_to_r2_api(CommandContext& context, std::string project_name,
                                    std::string sub_dir, std::vector<std::string> file_names);
Result<void> upload_single_file_to_r2_api(CommandContext& context, std::string project_name,
                                          std::string sub_dir, std::string file_name);
// Answers the JSON form of AlignmentReport (a json::Value until that record type exists).
Result<json::Value> verify_r2_alignment_api(CommandContext& context, std::string project_name,
                                            std::string sub_dir);
// Answers the JSON form of AlignmentReport (a json::Value until that record type exists).
Result<json::Value> verify_r2_direct_alignment_api(CommandContext& context,
                                                   std::string project_name, std::string sub_dir);

}  // namespace quorvane::api::publishing
