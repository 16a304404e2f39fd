/*
 * Loads a project's optimization settings from its database row. The row's three JSON columns are
 * merged into one text, parsed, and picked over for the format and the three area limits; whatever
 * is absent or unusable keeps its default. The row loader reports its errors, while the reader
 * built on it turns every failure into default settings.
 */
#include "media/settings_reader.hpp"

#include "storage/databases.hpp"
#include "storage/site_settings.hpp"

namespace quorvane::media {
namespace {

// A limit given as a JSON number or as a string holding one.
void read_limit(const json::Object& site_data, std::string_view key, double& limit) {
  // `limit` comes in holding its default and is written only when a usable value is found, so each
  // early return keeps that default.
  const auto member = site_data.find(key);
  if (member == site_data.end()) return;
  const json::Value& value = member->second;
  if (value.is_number()) {
    limit = value.as_number().as_double();
    return;
  }
  if (!value.is_string()) return;
  // Text that is not wholly one number, such as "960000px", parses to nothing and changes nothing.
  if (const auto parsed = parse_area_limit_text(value.as_string())) limit = *parsed;
}

}  // namespace

Result<SiteSettingsRow> load_site_settings_row(storage::Connection& connection,
                                               std::string_view project_name) {
  QV_TRY_ASSIGN(
      auto statement,
      connection.cached("SELECT translation_data_json, image_optimization_json, system_config_json "
                        "FROM projects WHERE name = ?1"));
  QV_TRY(statement.bind(1, project_name));
  QV_TRY_ASSIGN(const bool has_row, statement.step());
  // A database without a row for this name is an error here, unlike a NULL column, which is read
  // as an empty optional.
  if (!has_row) return fail("Query returned no rows");
  SiteSettingsRow row;
  QV_TRY_ASSIGN(row.translation_data_json, statement.read_optional_text(0));
  QV_TRY_ASSIGN(row.image_optimization_json, statement.read_optional_text(1));
  QV_TRY_ASSIGN(row.system_config_json, statement.read_optional_text(2));
  return row;
}

OptimizationSettings settings_from_site_data(const json::Object& site_data) {
  OptimizationSettings settings;
  if (const auto format = site_data.find("IMAGE_OPTIMIZATION_FORMAT");
      format != site_data.end() && format->second.is_string())
    settings.format_text = format->second.as_string();
  read_limit(site_data, "LIMIT_AREA_LARGE", settings.large_limit);
  read_limit(site_data, "LIMIT_AREA_MEDIUM", settings.medium_limit);
  read_limit(site_data, "LIMIT_AREA_SMALL", settings.small_limit);
  // Derived after the lookup so that the code matches the text finally settled on, whether stored
  // or default.
  settings.format_code = parse_optimization_format(settings.format_text);
  return settings;
}

OptimizationSettings read_optimization_settings(std::string_view project_name) {
  auto connection = storage::open_project_db(project_name, storage::IfMissing::fail);
  // Callers get a plain value and cannot tell a database that failed to open from a project that
  // stores no settings.
  if (!connection) return {};
  const auto row = load_site_settings_row(*connection, project_name);
  if (!row) return {};
  const std::string merged = storage::merge_site_data_columns(
      row->translation_data_json, row->image_optimization_json, row->system_config_json);
  const auto parsed = json::parse(merged);
  // Covers both text that does not parse and valid JSON of another kind, such as an array, on
  // which as_object would have no object to give.
  if (!parsed || !parsed->is_object()) return {};
  return settings_from_site_data(parsed->as_object());
}

}  // namespace quorvane::media
