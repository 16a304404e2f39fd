// Creating a project: the workflow lives in projects/project_creation.

#include "api/projects/commands.hpp"
#include "projects/project_creation.hpp"
#include "storage/project_schema.hpp"

namespace quorvane::api::projects {

Result<void> initialize_project_database_api(CommandContext&, std::string project_name) {
  // The project name is the only input; the result of the schema code is answered unchanged.
  return storage::initialize_project_database(project_name);
}

Result<std::vector<std::string>> create_new_project_api(CommandContext&, std::string project_name,
                                                        records::BlogData blog_data,
                                                        std::string /*lang*/) {
  // The leading `quorvane::` is needed: inside this namespace a plain `projects::` would find
  // quorvane::api::projects instead of the workflow's namespace.
  return quorvane::projects::create_project(project_name, blog_data);
}

}  // namespace quorvane::api::projects
