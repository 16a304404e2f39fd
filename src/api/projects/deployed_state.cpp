// The two commands about a project's deployed and last-updated state that keep
// nothing: the interface still calls them, and their reading of the arguments
// is all that remains of them.

#include "api/projects/commands.hpp"

namespace quorvane::api::projects {

Result<std::optional<records::BlogData>> get_last_deployed_data(CommandContext&, std::string) {
  return std::optional<records::BlogData>();
}

Result<void> save_last_updated_state(CommandContext&, std::string, records::BlogData) {
  return {};
}

}  // namespace quorvane::api::projects
