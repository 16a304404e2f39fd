#pragma once
// One run of `npx wrangler ...` as every Cloudflare command and the deployment
// make it (the one way the program starts the tool): argv only, standard input
// the null device unless a value is fed (a question reads end of input at
// once), both outputs captured whole and decoded as UTF-8 with invalid bytes
// replaced. It runs in the program's own working folder unless it names
// another.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvane::cloud {

// Whether the run carries the account in CLOUDFLARE_ACCOUNT_ID.
enum class AccountScope {
  none,    // the variable is removed from the child's environment
  always,  // set to the account id as given, also when it is empty
  given,   // set when the account id is not empty; otherwise an inherited value stays
};

struct ToolResult {
  std::optional<int> exit_code{};  // none when a signal ended the tool
  std::string standard_output{};
  std::string standard_error{};
  std::string status{};  // "ExitStatus(ExitStatus(1))"

  bool succeeded() const { return exit_code == 0; }
};

// What a value fed on standard input is.
enum class FedInput : std::uint8_t {
  plain,
  // A credential: remembered as a secret (support/secret_mask.hpp) before the
  // run, so that every text made from the tool's output, which may echo it,
  // hides it.
  secret,
};

// What the tool prints.
enum class ToolOutput : std::uint8_t {
  plain,
  // A credential (`auth token`): the run keeps no log, since wrangler copies
  // all it prints into its log.
  secret,
};

struct ToolRun {
  std::vector<std::string> arguments{};  // after `wrangler`
  AccountScope scope = AccountScope::none;
  std::string account_id{};
  bool confirm_installation = false;                      // `--yes` before `wrangler`
  std::optional<std::filesystem::path> working_folder{};  // none: the program's own
  std::optional<std::string> standard_input{};            // fed whole, then closed
  FedInput fed_input = FedInput::plain;
  ToolOutput output = ToolOutput::plain;
  // Each piece of standard output as it arrives (raw bytes, lines cut
  // anywhere); the result holds all of it as well.
  std::function<void(std::string_view)> on_standard_output{};
};

// How long a run may print nothing before it is ended: no command the program
// runs waits that long for the network without a line of progress.
// QUORVANE_TOOL_SILENCE_SECONDS (a positive count) sets another limit.
inline constexpr std::chrono::minutes tool_silence_limit{10};

// Runs the tool to its end, with a stand-in in the task pool for the waiting
// worker. Fails when the child cannot be started, with the system error's
// display text, and when it printed nothing for the silence limit, with
// "ERR_WRANGLER_SILENT: wrangler printed nothing for 10 minutes and was ended".
Result<ToolResult> run_wrangler(const ToolRun& run);

// Shorthands for the two scopes.
Result<ToolResult> run_wrangler(std::vector<std::string> arguments);
Result<ToolResult> run_wrangler_for_account(std::vector<std::string> arguments,
                                            std::string_view account_id);

}  // namespace quorvane::cloud
