#pragma once
// The command bodies of the database area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/answer_writer.hpp"
#include "api/shared/command_context.hpp"
#include "backup/local_backup.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::database {

Result<json::Value> compare_articles_by_ids(CommandContext& context, std::string name,
                                            std::vector<std::int64_t> ids);
// Answers the JSON form of DeployDiffReport (a json::Value until that record type exists).
Result<json::Value> compare_deployed_db_command(CommandContext& context, std::string name);
// Answers the JSON form of DbTableInfo (a json::Value until that record type exists).
Result<json::Value> get_local_db_structure(CommandContext& context, std::string name,
                                           std::string db_type);
Result<json::Value> get_local_db_table_data(CommandContext& context, std::string name,
                                            std::string table_name, std::string db_type,
                                            std::optional<std::int64_t> limit,
                                            std::optional<std::int64_t> offset);
// The chosen columns of every row (of those whose filter column equals the
// value) as a JSON array of objects; fails on a refused name or a failed read.
Result<answers::JsonText> query_project_data_api(CommandContext& context,
                                                 std::string project_name,
                                                 std::string table_name,
                                                 std::vector<std::string> select_columns,
                                                 std::optional<std::string> filter_column,
                                                 std::optional<json::Value> filter_value);
// With `built_copy` the record is the copy the publish's build read (kept by
// get_project_build_data_api with `forPublish`); it fails when there is none.
Result<void> commit_deployed_db_command(CommandContext& context, std::string name,
                                        std::string subdomain, std::int64_t project_id,
                                        std::optional<bool> built_copy);
// True once the project's Worker takes the stored token (its secret is in
// place); false otherwise. Does not fail.
Result<bool> check_worker_token_api(CommandContext& context, std::string name,
                                    std::string subdomain);
Result<void> delete_orphan_kv_backups_api(CommandContext& context, std::vector<std::string> keys);
// Answers the array of KvBackupEntry objects.
Result<json::Value> detect_orphan_kv_backups_api(CommandContext& context);
Result<std::vector<std::string>> get_backup_history_api(CommandContext& context, std::string name);
Result<backup::BackupSizes> get_backup_sizes_api(CommandContext& context, std::string name);
Result<json::Value> get_deployed_statuses_api(CommandContext& context, std::string name);
Result<void> restore_backup_api(CommandContext& context, std::string name, std::string timestamp);
// A generation of the cloud list: the local copy when there is one, else the
// Worker's copy downloaded and checked first.
Result<void> restore_cloud_backup_api(CommandContext& context, std::string name,
                                      std::string subdomain, std::string timestamp);
// The site data (the JSON form of BlogData) as the generation `timestamp` held
// it, read from a copy: the site's database and its copies stay as they are.
Result<json::Value> load_blog_index_from_backup_api(CommandContext& context, std::string name,
                                                    std::string timestamp);

}  // namespace quorvane::api::database
