// The project row besides its name: metadata, site settings, advertising code
// and editor configuration.

#include "api/projects/commands.hpp"
#include "storage/databases.hpp"
#include "storage/project_row.hpp"
#include "storage/site_settings.hpp"

namespace quorvane::api::projects {
namespace {

Result<storage::Connection> open_project(std::string_view project_name) {
  return storage::open_project_db(project_name, storage::IfMissing::fail);
}

}  // namespace

Result<std::optional<records::ProjectMetadata>> load_project_metadata_api(
    CommandContext&, std::string project_name) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  return storage::load_project_metadata(db, project_name);
}

Result<void> save_project_metadata_api(CommandContext&, std::string project_name,
                                       records::ProjectMetadata metadata) {
  // A settings text that does not parse is refused: storing it as empty
  // would silently drop every setting of the site.
  QV_TRY_ASSIGN(auto settings,
                storage::parse_site_data(metadata.custom_site_data_json.value_or("")));
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  return storage::save_project_metadata(db, project_name, metadata, settings);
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
  return storage::set_site_setting(db, project_name, std::move(key), std::move(value));
}

Result<std::optional<std::string>> load_project_editor_config_api(CommandContext&,
                                                                  std::string project_name) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  return storage::load_editor_config(db, project_name);
}

Result<void> save_project_editor_config_api(CommandContext&, std::string project_name,
                                            std::string config_json) {
  QV_TRY_ASSIGN(auto db, open_project(project_name));
  return storage::run_bound(db, "UPDATE projects SET editor_config_json = ?1 WHERE name = ?2",
                            config_json, project_name);
}

}  // namespace quorvane::api::projects
