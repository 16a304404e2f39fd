/*
 * Loads and saves a site's row in the projects table, whose settings are one JSON object to
 * callers but three text columns in the database. Metadata and settings are read through one
 * shared SELECT and the three columns merged; writes split the object again and replace all three.
 * Changing a single setting is therefore a read, an edit of the merged object and a full write,
 * held in one transaction. For the loading functions a missing row is an empty answer, not an
 * error.
 */
#include "storage/project_row.hpp"

#include "storage/site_settings.hpp"

namespace quorvane::storage {
namespace {

// The readers below take columns by position: 0 to 3 are title, description, account and project
// id, 4 to 6 the settings, 7 the advertising code. A column added or moved here needs the same
// change there.
constexpr std::string_view select_metadata_sql =
    "SELECT site_title, site_meta_description, account_id, project_id, translation_data_json, "
    "image_optimization_json, system_config_json, adsense_code FROM projects WHERE name = ?1";

// The three settings columns of the row that `select` stands on.
struct SettingsColumns {
  std::optional<std::string> translation, image, system;
};

Result<SettingsColumns> read_settings_columns(Statement& select) {
  SettingsColumns columns;
  QV_TRY_ASSIGN(columns.translation, select.read_optional_text(4));
  QV_TRY_ASSIGN(columns.image, select.read_optional_text(5));
  QV_TRY_ASSIGN(columns.system, select.read_optional_text(6));
  return columns;
}

Result<records::ProjectMetadata> read_metadata(Statement& select) {
  records::ProjectMetadata metadata;
  QV_TRY_ASSIGN(metadata.site_title, select.read_text(0));
  QV_TRY_ASSIGN(metadata.site_meta_description, select.read_optional_text(1));
  QV_TRY_ASSIGN(metadata.account_id, select.read_optional_text(2));
  QV_TRY_ASSIGN(metadata.project_id, select.read_int64(3));
  QV_TRY_ASSIGN(auto columns, read_settings_columns(select));
  QV_TRY_ASSIGN(metadata.adsense_code, select.read_optional_text(7));
  metadata.custom_site_data_json =
      merge_site_data_columns(columns.translation, columns.image, columns.system);
  return metadata;
}

// None when there is no row.
Result<std::optional<json::Object>> read_site_settings(Connection& db,
                                                       std::string_view project_name) {
  QV_TRY_ASSIGN(auto select, db.cached(select_metadata_sql));
  QV_TRY(select.bind(1, project_name));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return std::optional<json::Object>();
  // Only the settings columns are read, so a title or account that cannot be read does not stop a
  // setting from being changed.
  QV_TRY_ASSIGN(auto columns, read_settings_columns(select));
  return std::optional<json::Object>(
      merge_site_data_objects(columns.translation, columns.image, columns.system));
}

// `settings` must be the complete set, as read_site_settings gives it: all three columns are
// overwritten, so a key left out is gone from the row.
Status write_site_settings(Connection& db, std::string_view project_name,
                           const json::Object& settings) {
  auto parts = split_site_data(settings);
  return run_bound(db,
                   "UPDATE projects SET translation_data_json = ?1, image_optimization_json = ?2, "
                   "system_config_json = ?3 WHERE name = ?4",
                   parts.translation_data_json, parts.image_optimization_json,
                   parts.system_config_json, project_name);
}

}  // namespace

Result<std::optional<records::ProjectMetadata>> load_project_metadata(
    Connection& db, std::string_view project_name) {
  QV_TRY_ASSIGN(auto select, db.cached(select_metadata_sql));
  QV_TRY(select.bind(1, project_name));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return std::optional<records::ProjectMetadata>();
  QV_TRY_ASSIGN(auto metadata, read_metadata(select));
  return std::optional<records::ProjectMetadata>(std::move(metadata));
}

// The settings stored come from `settings` alone; metadata.custom_site_data_json is not looked at.
// The upsert relies on `name` being the table's primary key. It updates the listed columns in
// place, where an INSERT OR REPLACE would delete the old row and with it the columns not named
// here, such as the editor configuration and the named layouts.
Status save_project_metadata(Connection& db, std::string_view project_name,
                             const records::ProjectMetadata& metadata,
                             const json::Object& settings) {
  auto parts = split_site_data(settings);
  return run_bound(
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

Status set_site_setting(Connection& db, std::string_view project_name, std::string key,
                        json::Value value) {
  // Immediate, because a deferred transaction would take the write lock only at the UPDATE, after
  // the settings were read, and another connection could change them in between.
  QV_TRY_ASSIGN(auto transaction, Transaction::begin(db, TransactionKind::immediate));
  QV_TRY_ASSIGN(auto settings, read_site_settings(db, project_name));
  // Leaves without a commit; nothing has been written at this point.
  if (!settings) return {};
  settings->insert_or_assign(std::move(key), std::move(value));
  QV_TRY(write_site_settings(db, project_name, *settings));
  return transaction.commit();
}

Result<std::optional<std::string>> load_editor_config(Connection& db,
                                                      std::string_view project_name) {
  QV_TRY_ASSIGN(auto select, db.cached("SELECT editor_config_json FROM projects WHERE name = ?1"));
  QV_TRY(select.bind(1, project_name));
  QV_TRY_ASSIGN(bool found, select.step());
  // A missing row and a NULL column look the same to the caller; only a failing query or read is
  // an error.
  if (!found) return std::optional<std::string>();
  return select.read_optional_text(0);
}

}  // namespace quorvane::storage
