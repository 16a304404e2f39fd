// The project's storage configuration file.

#include "api/publishing/commands.hpp"
#include "config/config.hpp"

namespace quorvane::api::publishing {

Result<records::ProjectStorageConfig> load_project_storage_config_command(
    CommandContext&, std::string project_name) {
  // Only the project name selects the configuration, and a failed load is answered as its error.
  return config::load_project_storage_config(project_name);
}

Result<void> save_project_storage_config_command(CommandContext&, std::string project_name,
                                                 std::string image_dest, std::string backup_dest) {
  // The image destination comes before the backup destination; both are strings, so a swap would
  // compile. They are moved because nothing here uses them afterwards.
  return config::save_project_storage_config(project_name, std::move(image_dest),
                                             std::move(backup_dest));
}

}  // namespace quorvane::api::publishing
