#pragma once
// One run of `npx wrangler ...` as every Cloudflare command and the deployment
// make it (the one way the program starts the tool): argv only, standard input
// the null device unless a value is fed (a question reads end of input at
// once), both outputs captured whole and decoded as UTF-8 with invalid bytes
// replaced, no time-out.

#include <cstdint>
#include <filesystem>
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

struct ToolRun {
  std::vector<std::string> arguments{};  // after `wrangler`
  AccountScope scope = AccountScope::none;
  std::string account_id{};
  bool confirm_installation = false;                      // `--yes` before `wrangler`
  std::optional<std::filesystem::path> working_folder{};  // none: the program's own
  std::optional<std::string> standard_input{};            // fed whole, then closed
  FedInput fed_input = FedInput::plain;
};

// Runs the tool to its end. Fails only when the child cannot be started, with
// the system error's display text.
Result<ToolResult> run_wrangler(const ToolRun& run);

// Shorthands for the two scopes.
Result<ToolResult> run_wrangler(std::vector<std::string> arguments);
Result<ToolResult> run_wrangler_for_account(std::vector<std::string> arguments,
                                            std::string_view account_id);

}  // namespace quorvane::cloud
