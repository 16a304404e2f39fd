// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/file_assets/commands.hpp"

namespace quorvane::api::file_assets {

Result<void> delete_file_asset_api(CommandContext& context, std::string, std::int64_t, std::string, std::string, std::string) { return not_built(context); }

Result<json::Value> get_file_assets_api(CommandContext& context, std::string, std::int64_t, std::optional<std::string>) { return not_built(context); }

Result<std::vector<records::StorageSummary>> get_local_storage_audit_api(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> get_project_build_data_api(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> get_project_resolved_assets_api(CommandContext& context, std::string) { return not_built(context); }

Result<void> initialize_file_assets_db_api(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> upload_file_asset_to_r2_api(CommandContext& context, std::string, std::int64_t, std::optional<std::string>) { return not_built(context); }

}  // namespace quorvane::api::file_assets
