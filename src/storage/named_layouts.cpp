/*
 * Stores a site's named layouts in its project row, once they have parsed as a JSON object.
 */
#include "storage/named_layouts.hpp"

#include "json/value.hpp"
#include "storage/sql_values.hpp"

namespace quorvane::storage {

Status save_named_layouts(Connection& db, std::string_view project_name,
                          std::string_view layouts_json) {
  std::string text = "{}";
  if (!layouts_json.empty()) {
    auto parsed = json::parse(layouts_json);
    if (!parsed || !parsed->is_object()) return fail("The named layouts are not a JSON object.");
    // The parsed value is written out again, so the column holds this writer's form of the text,
    // not the caller's bytes.
    text = json::write(*parsed);
  }
  return run_bound(db, "UPDATE projects SET named_layouts_json = ?1 WHERE name = ?2", text,
                   project_name);
}

}  // namespace quorvane::storage
