// Deleting a project, or only its Worker: the workflow lives in
// projects/project_removal.

#include "projects/project_removal.hpp"
#include "api/projects/commands.hpp"

namespace quorvane::api::projects {

Result<records::DeleteProjectReport> delete_blog_project(CommandContext&, std::string account_id,
                                                         std::string name,
                                                         records::DeleteProjectOptions options) {
  // The account id goes before the project name. Both are plain strings, so the compiler would not
  // notice them swapped.
  return quorvane::projects::delete_project(account_id, name, options);
}

Result<void> delete_cloud_worker_only_command(CommandContext&, std::string account_id,
                                              std::string name) {
  // Takes no delete options, unlike the full deletion, and answers only success or an error, with
  // no report.
  return quorvane::projects::delete_project_worker(account_id, name);
}

}  // namespace quorvane::api::projects
