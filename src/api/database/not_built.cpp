// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/database/commands.hpp"

namespace quorvane::api::database {

Result<void> commit_deployed_db_command(CommandContext& context, std::string, std::string, std::int64_t) { return not_built(context); }

Result<void> delete_orphan_kv_backups_api(CommandContext& context, std::vector<std::string>) { return not_built(context); }

Result<json::Value> detect_orphan_kv_backups_api(CommandContext& context) { return not_built(context); }

Result<std::vector<std::string>> get_backup_history_api(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> get_backup_sizes_api(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> get_deployed_statuses_api(CommandContext& context, std::string) { return not_built(context); }

Result<void> restore_backup_api(CommandContext& context, std::string, std::string) { return not_built(context); }

}  // namespace quorvane::api::database
