// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/storage/commands.hpp"

namespace quorvane::api::storage {

Result<void> cleanup_orphan_r2_project_api(CommandContext& context, std::string) { return not_built(context); }

Result<void> delete_orphan_d1_records_api(CommandContext& context, std::vector<std::string>) { return not_built(context); }

Result<std::vector<records::OrphanD1Project>> detect_orphan_d1_projects_api(CommandContext& context, std::vector<std::string>) { return not_built(context); }

Result<std::vector<std::string>> detect_orphan_r2_projects_api(CommandContext& context) { return not_built(context); }

Result<json::Value> verify_r2_alignment_api(CommandContext& context, std::string, std::string) { return not_built(context); }

Result<json::Value> verify_r2_direct_alignment_api(CommandContext& context, std::string, std::string) { return not_built(context); }

}  // namespace quorvane::api::storage
