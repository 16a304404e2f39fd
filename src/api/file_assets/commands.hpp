#pragma once
// The command bodies of the file assets area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/answer_writer.hpp"
#include "api/shared/command_context.hpp"
#include "file_assets/file_asset.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::file_assets {

Result<void> delete_file_asset_api(CommandContext& context, std::string project_name,
                                   std::int64_t project_id, std::string file_hash,
                                   std::string extension, std::string category);
Result<std::vector<quorvane::file_assets::FileAsset>> get_file_assets_api(
    CommandContext& context, std::string project_name, std::int64_t project_id,
    std::optional<std::string> category);
Result<std::vector<records::StorageSummary>> get_local_storage_audit_api(CommandContext& context,
                                                                         std::string account_id);
// The ProjectBuildData JSON text, written as the rows are read. For a publish
// (`for_publish`) the variant files its rows name are first made again where
// missing (failing with the article named when one cannot be), and the rows are
// read in one read transaction that is also kept as the built copy, the record
// of what this publish put on the edge.
Result<answers::JsonText> get_project_build_data_api(CommandContext& context,
                                                     std::string project_name,
                                                     std::optional<bool> for_publish);
Result<json::Value> get_project_resolved_assets_api(CommandContext& context,
                                                    std::string project_name);
Result<void> initialize_file_assets_db_api(CommandContext& context, std::string project_name);
Result<quorvane::file_assets::FileAsset> upload_file_asset_to_r2_api(
    CommandContext& context, std::string project_name, std::int64_t project_id,
    std::optional<std::string> src_path_opt);

}  // namespace quorvane::api::file_assets
