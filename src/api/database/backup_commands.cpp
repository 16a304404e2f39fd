// The commands over a project's deployed copies and its cloud backups; the work
// is done by the backup library.

#include "backup/backup_commands.hpp"

#include "api/database/commands.hpp"
#include "backup/cloud_backup.hpp"
#include "backup/local_backup.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::api::database {

Result<void> commit_deployed_db_command(CommandContext&, std::string name, std::string subdomain,
                                        std::int64_t project_id) {
  return backup::commit_deployed_copy(name, subdomain, project_id);
}

Result<std::vector<std::string>> get_backup_history_api(CommandContext&, std::string name) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  return backup::backup_history(folder);
}

Result<backup::BackupSizes> get_backup_sizes_api(CommandContext&, std::string name) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  return backup::backup_sizes(folder);
}

Result<json::Value> get_deployed_statuses_api(CommandContext&, std::string name) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  QV_TRY_ASSIGN(auto statuses, backup::deployed_statuses(folder));
  json::Value answer{json::Object()};
  for (const auto& [id, status] : statuses)
    answer.as_object().insert_or_assign(std::to_string(id), json::Value(std::int64_t{status}));
  return answer;
}

Result<void> restore_backup_api(CommandContext&, std::string name, std::string timestamp) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  return backup::restore_generation(folder, timestamp);
}

Result<json::Value> detect_orphan_kv_backups_api(CommandContext&) {
  return backup::detect_orphan_backups();
}

Result<void> delete_orphan_kv_backups_api(CommandContext&, std::vector<std::string> keys) {
  return backup::delete_orphan_backups(keys);
}

}  // namespace quorvane::api::database
