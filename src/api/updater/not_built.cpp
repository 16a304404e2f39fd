// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/updater/commands.hpp"

namespace quorvane::api::updater {

Result<json::Value> get_applied_updates_history_api(CommandContext& context) { return not_built(context); }

Result<void> record_applied_update_api(CommandContext& context, std::string, std::string) { return not_built(context); }

Result<void> trigger_time_travel_api(CommandContext& context, std::string) { return not_built(context); }

}  // namespace quorvane::api::updater
