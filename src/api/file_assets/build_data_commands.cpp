// The bodies that answer what the interface reads to build the site.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "api/file_assets/commands.hpp"
#include "backup/local_backup.hpp"
#include "build_data/project_build_data.hpp"
#include "build_data/resolved_assets.hpp"
#include "media/asset_analyzer.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "support/log_line.hpp"

namespace quorvane::api::file_assets {

Result<answers::JsonText> get_project_build_data_api(CommandContext&, std::string project_name,
                                                     std::optional<bool> for_publish) {
  QV_TRY_ASSIGN(const std::filesystem::path folder, folders::project_dir(project_name));
  const std::filesystem::path database = folder / storage::project_database_file;
  std::error_code error;
  const bool exists = std::filesystem::exists(database, error);
  print_line(fmt::format(
      "[DEBUG_DEPLOY_INIT] Resolving DB Path on Deploy. Project: '{}' | Active Account: "
      "'{}' | Resolved DB Path: '{}' | Physical File Exists: {}",
      project_name, folders::read_selected_account_id(), database.string(), exists));
  QV_TRY_ASSIGN(storage::Connection db,
                storage::open_project_db(project_name, storage::IfMissing::fail));
  // Images recorded before heights were kept get theirs from their files, once
  // (on a publish after any missing file is made again).
  if (!for_publish.value_or(false)) {
    QV_TRY(media::fill_missing_variant_heights(db, project_name));
    QV_TRY_ASSIGN(std::string text, build_data::write_project_build_data(db, project_name));
    return answers::JsonText{std::move(text)};
  }
  std::vector<std::string> logs;
  QV_TRY(media::remake_missing_variants(db, project_name, logs));
  QV_TRY(media::place_kept_originals(db, project_name));
  QV_TRY(media::fill_missing_variant_heights(db, project_name));
  // Saves made while the publish runs wait only for the copy and the reading.
  QV_TRY_ASSIGN(auto reading, storage::Transaction::begin(db));
  QV_TRY(backup::keep_built_copy(db, folder));
  QV_TRY_ASSIGN(std::string text, build_data::write_project_build_data(db, project_name));
  reading.rollback();
  return answers::JsonText{std::move(text)};
}

Result<json::Value> get_project_resolved_assets_api(CommandContext&, std::string project_name) {
  QV_TRY_ASSIGN(storage::Connection db,
                storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(const std::filesystem::path folder, folders::project_dir(project_name));
  QV_TRY_ASSIGN(json::Object found,
                build_data::resolve_site_wide_assets(db, folder / "assets" / "media"));
  return json::Value(std::move(found));
}

}  // namespace quorvane::api::file_assets
