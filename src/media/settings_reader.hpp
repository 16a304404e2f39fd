#pragma once
// Reading the optimisation settings of a project from its database.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "media/optimization_settings.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::media {

struct SiteSettingsRow {
  std::optional<std::string> translation_data_json;
  std::optional<std::string> image_optimization_json;
  std::optional<std::string> system_config_json;
};

// The three settings columns of the project's row, through the connection's
// statement cache. Fails with the database layer's text when the statement
// cannot be prepared, there is no row, or a column is neither NULL nor text.
Result<SiteSettingsRow> load_site_settings_row(storage::Connection& connection,
                                               std::string_view project_name);

// The settings found in the merged site settings; each key that is missing or
// of the wrong kind keeps its default.
OptimizationSettings settings_from_site_data(const json::Object& site_data);

// The project's settings, read on a short-lived connection of its own. Never
// fails: any failure leaves the defaults.
OptimizationSettings read_optimization_settings(std::string_view project_name);

}  // namespace quorvane::media
