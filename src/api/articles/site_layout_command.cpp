// The site-wide layout, and with it the site's named layouts; the settings
// text is accepted for the interface's sake and not used (the settings have
// their own command).

#include "api/articles/commands.hpp"
#include "articles/site_layout.hpp"
#include "storage/databases.hpp"
#include "storage/named_layouts.hpp"

namespace quorvane::api::articles {

Result<void> update_project_layout_api(CommandContext&, std::string project_name,
                                       std::string layout_json,
                                       std::optional<std::string> layouts_json,
                                       std::optional<std::string>) {
  QV_TRY(quorvane::articles::update_site_layout(project_name, layout_json));
  if (!layouts_json) return {};
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  return storage::save_named_layouts(db, project_name, *layouts_json);
}

}  // namespace quorvane::api::articles
