#pragma once
// The command bodies of the updater area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"
#include "updater/update_history.hpp"

namespace quorvane::api::updater {

// Every applied update, newest first, as AppUpdateRecord objects.
Result<std::vector<quorvane::updater::AppliedUpdate>> get_applied_updates_history_api(
    CommandContext& context);
Result<void> record_applied_update_api(CommandContext& context, std::string version,
                                       std::string download_url);
Result<void> trigger_time_travel_api(CommandContext& context, std::string download_url);

}  // namespace quorvane::api::updater
