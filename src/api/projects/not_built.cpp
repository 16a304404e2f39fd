// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/projects/commands.hpp"

namespace quorvane::api::projects {

Result<records::DeleteProjectReport> delete_blog_project(CommandContext& context, std::string, std::string, records::DeleteProjectOptions) { return not_built(context); }

Result<void> delete_cloud_worker_only_command(CommandContext& context, std::string, std::string) { return not_built(context); }

}  // namespace quorvane::api::projects
