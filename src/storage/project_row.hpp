#pragma once
// The project row of a project database besides its name: title, description,
// account, cloud project id, the site settings (split over three JSON columns,
// site_settings.hpp), the advertising code and the editor configuration.
//
// Every function runs its statements on `db` as it is: callers that need
// several of them to be one change open the transaction themselves.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "records/requests.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// None when the database holds no row for `project_name`. The settings come
// back merged into one JSON object text.
Result<std::optional<records::ProjectMetadata>> load_project_metadata(
    Connection& db, std::string_view project_name);

// Writes the row's metadata, `settings` and the advertising code; an existing
// row keeps its editor configuration and last deployed data.
Status save_project_metadata(Connection& db, std::string_view project_name,
                             const records::ProjectMetadata& metadata,
                             const json::Object& settings);

// Sets one site setting, keeping the others. Nothing happens without a row.
// Reads and writes in one immediate transaction, so that two updates of
// different keys cannot overwrite each other.
Status set_site_setting(Connection& db, std::string_view project_name, std::string key,
                        json::Value value);

// None when there is no row or the row has no editor configuration.
Result<std::optional<std::string>> load_editor_config(Connection& db,
                                                      std::string_view project_name);

}  // namespace quorvane::storage
