// The project row besides its name: metadata, site settings, advertising code
// and editor configuration.

#include "api/projects/commands.hpp"
#include "storage/databases.hpp"
#include "storage/site_settings.hpp"

namespace quorvane::api::projects {
namespace {

constexpr std::string_view select_metadata_sql =
    "SELECT site_title, site_meta_description, account_id, project_id, translation_data_json, "
    "image_optimization_json, system_config_json, adsense_code FROM projects WHERE name = ?1";

Result<storage::Connection> open_project(std::string_view project_name) {
  return storage::open_project_db(project_name, storage::IfMissing::fail);
}

}  // namespace

Result<std::optional<records::ProjectMetadata>> load_project_metadata_api(
    CommandContext&, std::string project_name) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  QV_TRY_ASSIGN(auto select, db.cached(select_metadata_sql));
  QV_TRY(select.bind(1, project_name));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return std::optional<records::ProjectMetadata>();
  records::ProjectMetadata metadata;
  QV_TRY_ASSIGN(metadata.site_title, select.read_text(0));
  QV_TRY_ASSIGN(metadata.site_meta_description, select.read_optional_text(1));
  QV_TRY_ASSIGN(metadata.account_id, select.read_optional_text(2));
  QV_TRY_ASSIGN(metadata.project_id, select.read_int64(3));
  QV_TRY_ASSIGN(auto translation, select.read_optional_text(4));
  QV_TRY_ASSIGN(auto image, select.read_optional_text(5));
  QV_TRY_ASSIGN(auto system, select.read_optional_text(6));
  QV_TRY_ASSIGN(metadata.adsense_code, select.read_optional_text(7));
  metadata.custom_site_data_json = storage::merge_site_data_columns(translation, image, system);
  return std::optional<records::ProjectMetadata>(std::move(metadata));
}

Result<void> save_project_metadata_api(CommandContext&, std::string project_name,
                                       records::ProjectMetadata metadata) {
  // A settings text that does not parse is refused: storing it as empty
  // would silently drop every setting of the site.
  QV_TRY_ASSIGN(auto settings,
                storage::parse_site_data(metadata.custom_site_data_json.value_or("")));
  auto parts = storage::split_site_data(settings);
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  // One upsert: an existing row keeps editor_config_json and last_deployed_data.
  return storage::run_bound(
      db,
      "INSERT INTO projects (name, site_title, site_meta_description, account_id, "
      "project_id, translation_data_json, image_optimization_json, system_config_json, "
      "adsense_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(name) DO "
      "UPDATE SET site_title = excluded.site_title, site_meta_description = "
      "excluded.site_meta_description, account_id = excluded.account_id, project_id = "
      "excluded.project_id, translation_data_json = excluded.translation_data_json, "
      "image_optimization_json = excluded.image_optimization_json, system_config_json = "
      "excluded.system_config_json, adsense_code = excluded.adsense_code",
      project_name, metadata.site_title, metadata.site_meta_description, metadata.account_id,
      metadata.project_id, parts.translation_data_json, parts.image_optimization_json,
      parts.system_config_json, metadata.adsense_code);
}

Result<void> update_project_seo_api(CommandContext&, std::string project_name,
                                    std::string site_title, std::string site_description) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  QV_TRY(storage::run_bound(
      db, "UPDATE projects SET site_title = ?1, site_meta_description = ?2 WHERE name = ?3",
      site_title, site_description, project_name));
  // The home page's excerpt follows the site description; a project without
  // a home page row (or without the table) still has its row updated.
  (void)storage::run_bound(db, "UPDATE articles SET excerpt = ?1 WHERE id = 0", site_description);
  return {};
}

Result<void> update_project_adsense_api(CommandContext&, std::string project_name,
                                        std::string adsense_code) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  return storage::run_bound(db, "UPDATE projects SET adsense_code = ?1 WHERE name = ?2",
                            adsense_code, project_name);
}

Result<void> update_project_custom_key_api(CommandContext&, std::string project_name,
                                           std::string key, json::Value value) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  // Read, change and write back under one write lock, so that two updates of
  // different keys cannot overwrite each other.
  QV_TRY_ASSIGN(auto transaction,
                storage::Transaction::begin(db, storage::TransactionKind::immediate));
  json::Object settings;
  {
    QV_TRY_ASSIGN(auto select, db.cached(select_metadata_sql));
    QV_TRY(select.bind(1, project_name));
    QV_TRY_ASSIGN(bool found, select.step());
    if (!found) return {};
    QV_TRY_ASSIGN(auto translation, select.read_optional_text(4));
    QV_TRY_ASSIGN(auto image, select.read_optional_text(5));
    QV_TRY_ASSIGN(auto system, select.read_optional_text(6));
    settings = storage::merge_site_data_objects(translation, image, system);
  }
  settings.insert_or_assign(std::move(key), std::move(value));
  auto parts = storage::split_site_data(settings);
  QV_TRY(storage::run_bound(
      db,
      "UPDATE projects SET translation_data_json = ?1, image_optimization_json = ?2, "
      "system_config_json = ?3 WHERE name = ?4",
      parts.translation_data_json, parts.image_optimization_json, parts.system_config_json,
      project_name));
  return transaction.commit();
}

Result<std::optional<std::string>> load_project_editor_config_api(CommandContext&,
                                                                  std::string project_name) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  QV_TRY_ASSIGN(auto select, db.cached("SELECT editor_config_json FROM projects WHERE name = ?1"));
  QV_TRY(select.bind(1, project_name));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return std::optional<std::string>();
  return select.read_optional_text(0);
}

Result<void> save_project_editor_config_api(CommandContext&, std::string project_name,
                                            std::string config_json) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  return storage::run_bound(db, "UPDATE projects SET editor_config_json = ?1 WHERE name = ?2",
                            config_json, project_name);
}

}  // namespace quorvane::api::projects
