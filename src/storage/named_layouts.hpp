#pragma once
// The site's named layouts: one JSON object (name → layout) kept in the
// project row beside the other site-wide settings.

#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Stores `layouts_json` as the named layouts of the project row `project_name`.
// The text must be a JSON object (the empty text counts as none); anything
// else is refused, so a malformed text never replaces the stored layouts.
// A project without its row stores nothing and is not an error.
Status save_named_layouts(Connection& db, std::string_view project_name,
                          std::string_view layouts_json);

}  // namespace quorvane::storage
