#pragma once
// Where the program's child tools (wrangler through npx) run and write: a
// working folder of the program's own, so that a `.env`, `.env.local` or
// `.npmrc` in the folder the user started the program from changes nothing;
// wrangler's debug logs in a private folder of the program's state, pruned;
// npm's cache and its logs in the program's cache folder.

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "support/result.hpp"

namespace quorvane::process {

struct ToolPlaces {
  std::filesystem::path working_folder;  // <state>/tool-work, mode 0700
  std::filesystem::path log_folder;      // <state>/tool-logs, mode 0700
  std::filesystem::path npm_cache;       // <cache>/npm, mode 0700
};

// How many of wrangler's logs are kept, and for how long.
inline constexpr std::size_t kept_tool_logs = 20;
inline constexpr std::chrono::hours tool_log_lifetime{24 * 7};

// Makes the folders (mode 0700, also when they were there with another mode)
// and answers them. Fails with the text of the first folder that cannot be made.
Result<ToolPlaces> tool_places();

// A name no other run of this program uses: wrangler-<UTC time>-<pid>-<n>.log.
std::filesystem::path next_tool_log(const std::filesystem::path& log_folder);

// Removes wrangler's logs in the folder beyond the newest `kept_tool_logs` and
// those older than `tool_log_lifetime`. Only names of the form above are
// touched, and never through a link. Failures are ignored: a log left behind
// is removed by a later run.
void prune_tool_logs(const std::filesystem::path& log_folder);

}  // namespace quorvane::process
