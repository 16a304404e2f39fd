// The site-wide layout; the two optional texts are accepted for the interface's
// sake and not used.

#include "api/articles/commands.hpp"
#include "articles/site_layout.hpp"

namespace quorvane::api::articles {

Result<void> update_project_layout_api(CommandContext&, std::string project_name,
                                       std::string layout_json, std::optional<std::string>,
                                       std::optional<std::string>) {
  return quorvane::articles::update_site_layout(project_name, layout_json);
}

}  // namespace quorvane::api::articles
