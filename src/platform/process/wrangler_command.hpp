#pragma once
// The command that runs the pinned wrangler through npx, as every caller runs
// it, and the npm prefix installed beside the program that holds it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process_runner.hpp"

namespace quorvane::process {

// Whether a wrangler run may keep a debug log. wrangler copies everything it
// prints into its log, so a run whose output is a credential keeps none.
enum class ToolLog : std::uint8_t { kept, none };

// The command `npx wrangler <arguments...>` as every caller runs it: the account
// id (when not empty) in CLOUDFLARE_ACCOUNT_ID (removed when empty), the pinned
// wrangler's npm prefix in npm_config_prefix and its bin folder first on PATH
// (QUORVANE_NPX_PREFIX and QUORVANE_NODE_BIN when set, else the prefix
// installed beside the executable, else the build and source trees), and npx
// kept offline and quiet. It runs in the program's own working folder with its
// log, npm's cache and npm's logs in the program's folders (tool_places.hpp);
// when those cannot be made it runs in the root folder and keeps no log.
ChildCommand wrangler_command(std::vector<std::string> arguments, std::string_view account_id,
                              ToolLog log = ToolLog::kept);

// The file a wrangler command writes its log to, when it names one.
std::optional<std::filesystem::path> tool_log_of(const ChildCommand& command);

}  // namespace quorvane::process
