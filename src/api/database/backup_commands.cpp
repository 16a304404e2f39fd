// The commands over a project's deployed copies and its cloud backups; the work
// is done by the backup library.

#include "backup/backup_commands.hpp"

#include "api/database/commands.hpp"
#include "backup/cloud_backup.hpp"
#include "backup/cloud_restore.hpp"
#include "backup/local_backup.hpp"
#include "build_data/project_build_data.hpp"
#include "platform/folders/folders.hpp"
#include "storage/connection.hpp"

namespace quorvane::api::database {
namespace {

// Answers the backup and deployment commands, mostly by turning a project name into its folder and
// handing that to the backup library. Commands that take a subdomain pass the name itself, and the
// orphan commands need no project. A failed folder lookup ends the command before the library is
// called. Reading a stored generation as site data takes more steps: the copy is opened, its build
// data is written as JSON text, and the text is parsed and reshaped by the helpers here, which put
// defaults in place of absent or wrongly typed members.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value none;
  const json::Value* found = object.is_object() ? object.find(key) : nullptr;
  return found ? *found : none;
}

// Keeps text members text for the reader: a title stored as null or as a number comes out as "".
json::Value text_or_empty(const json::Value& value) {
  return value.is_string() ? value : json::Value("");
}

// A stored JSON text that should hold an object; anything else gives `fallback`.
json::Value stored_object(const json::Value& text, json::Value fallback) {
  if (!text.is_string()) return fallback;
  // Text such as `[1]` parses but is no object, so it gives the fallback just as broken JSON does.
  auto parsed = json::parse(text.as_string());
  return parsed && parsed->is_object() ? std::move(*parsed) : fallback;
}

// The site data the interface holds for an open site, from the build data of
// the same database: the site row, its settings and layout, and the articles
// that are not templates (their members are the article record's, or ignored
// by it).
json::Value blog_data_from_build_data(const json::Value& build) {
  // With no project member this is the shared empty value, in which later lookups find nothing
  // either, so the answer still gets its full set of members, filled with defaults.
  const json::Value& project = member(build, "project");
  json::Object blog;
  blog["project_id"] = member(project, "project_id").is_number() ? member(project, "project_id")
                                                                 : json::Value(std::int64_t{0});
  blog["account_id"] = member(project, "account_id");
  blog["site_title"] = text_or_empty(member(project, "site_title"));
  // Both description members are filled from the one stored column, so they are equal here.
  blog["site_description"] = text_or_empty(member(project, "site_meta_description"));
  blog["site_meta_description"] = text_or_empty(member(project, "site_meta_description"));
  blog["adsense_code"] = text_or_empty(member(project, "adsense_code"));
  blog["custom_site_data"] =
      stored_object(member(project, "custom_site_data_json"), json::Value(json::Object()));
  // A missing layout gives the default value, not `{}` as for the custom data above, so it stays
  // distinct from a stored empty object.
  blog["layout"] = stored_object(member(project, "global_layout_json"), json::Value());
  blog["pending_404_slugs"] = json::Value(json::Array());
  const json::Value& articles = member(build, "articles");
  blog["articles"] = articles.is_array() ? articles : json::Value(json::Array());
  return json::Value(std::move(blog));
}

}  // namespace

Result<bool> check_worker_token_api(CommandContext&, std::string name, std::string subdomain) {
  return backup::worker_accepts_token(name, subdomain);
}

Result<void> commit_deployed_db_command(CommandContext&, std::string name, std::string subdomain,
                                        std::int64_t project_id, std::optional<bool> built_copy) {
  // An absent flag counts as false, so the live database is the source unless the caller asks for
  // the built copy.
  return backup::commit_deployed_copy(name, subdomain, project_id,
                                      built_copy.value_or(false)
                                          ? backup::NewCopySource::built_copy
                                          : backup::NewCopySource::live_database);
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
  // JSON object keys are text, so the numeric ids are written in decimal: id 42 with status 1
  // becomes `"42": 1`.
  for (const auto& [id, status] : statuses)
    answer.as_object().insert_or_assign(std::to_string(id), json::Value(std::int64_t{status}));
  return answer;
}

Result<void> restore_backup_api(CommandContext&, std::string name, std::string timestamp) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  return backup::restore_generation(folder, name, timestamp);
}

Result<void> restore_cloud_backup_api(CommandContext&, std::string name, std::string subdomain,
                                      std::string timestamp) {
  return backup::restore_cloud_generation(name, subdomain, timestamp);
}

Result<json::Value> load_blog_index_from_backup_api(CommandContext&, std::string name,
                                                    std::string timestamp) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  json::Value answer;
  // The callback fills `answer` by reference, and an error inside it comes back as the status of
  // read_generation, so `answer` is returned only after the whole chain has succeeded.
  QV_TRY(backup::read_generation(
      folder, name, timestamp, [&](const std::filesystem::path& copy) -> Status {
        // Opened read-only so that building the answer cannot change the copy. The connection is
        // local to the callback and closes before control goes back to read_generation.
        QV_TRY_ASSIGN(auto db, storage::Connection::open(copy, storage::OpenMode::read_only));
        QV_TRY_ASSIGN(std::string text, build_data::write_project_build_data(db, name));
        QV_TRY_ASSIGN(json::Value build, json::parse(text));
        // The members are copied out of `build`, so the answer stays valid after the parsed tree
        // is gone.
        answer = blog_data_from_build_data(build);
        return {};
      }));
  return answer;
}

Result<json::Value> detect_orphan_kv_backups_api(CommandContext&) {
  return backup::detect_orphan_backups();
}

Result<void> delete_orphan_kv_backups_api(CommandContext&, std::vector<std::string> keys) {
  return backup::delete_orphan_backups(keys);
}

}  // namespace quorvane::api::database
