/*
 * Turns a ToolRun into a wrangler child process and its outcome into a ToolResult or a failure
 * text. The two shorter forms only fill in a ToolRun and forward it. The account scope and the
 * `--yes` option are applied on top of what wrangler_command built, so they must follow that call.
 */
#include "cloud/wrangler_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/process/process_runner.hpp"
#include "platform/process/wrangler_command.hpp"
#include "platform/tasks/task_pool.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::cloud {
namespace {

constexpr std::string_view account_variable = "CLOUDFLARE_ACCOUNT_ID";

// wrangler_command drops an empty account; the runs scoped `always` pass it
// on as an empty value instead.
void keep_empty_account(process::ChildCommand& command) {
  // Taken off the unset list so that the command does not ask for the variable to be both removed
  // and set.
  std::erase(command.unset_environment, std::string(account_variable));
  auto& environment = command.environment;
  auto found = std::find_if(environment.begin(), environment.end(),
                            [](const auto& entry) { return entry.first == account_variable; });
  // An entry already there keeps its value; only a missing one is added as empty.
  if (found == environment.end()) environment.emplace_back(account_variable, "");
}

// A wrangler that does not load the program's preload writes its log anyway;
// a run whose output is a credential leaves none behind.
void remove_log(const process::ChildCommand& command) {
  if (auto file = process::tool_log_of(command)) {
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
  }
}

// QUORVANE_TOOL_SILENCE_SECONDS, when set to a positive count, else the default.
std::chrono::milliseconds silence_limit() {
  if (const char* value = std::getenv("QUORVANE_TOOL_SILENCE_SECONDS")) {
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    // The whole text must be a number: "90" gives 90 seconds, while "90s", "0" and "-5" fall
    // through to the default.
    if (end != value && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return tool_silence_limit;
}

std::string silence_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // Whole minutes read as minutes: 120 gives "2 minutes", 90 gives "90 seconds".
  if (seconds % 60 == 0)
    return fmt::format(
        "ERR_WRANGLER_SILENT: wrangler printed nothing for {} minutes and was "
        "ended",
        seconds / 60);
  return fmt::format("ERR_WRANGLER_SILENT: wrangler printed nothing for {} seconds and was ended",
                     seconds);
}

}  // namespace

Result<ToolResult> run_wrangler(const ToolRun& run) {
  const bool scoped = run.scope != AccountScope::none;
  const auto log =
      run.output == ToolOutput::secret ? process::ToolLog::none : process::ToolLog::kept;
  auto command = process::wrangler_command(run.arguments, scoped ? run.account_id : "", log);
  if (run.scope == AccountScope::always) keep_empty_account(command);
  // Only cancels the variable's removal; unlike keep_empty_account, it adds no empty value.
  if (run.scope == AccountScope::given) std::erase(command.unset_environment, account_variable);
  // Goes in front of the other arguments because npx takes its own options ahead of the package
  // name.
  if (run.confirm_installation) command.arguments.insert(command.arguments.begin(), "--yes");
  if (run.working_folder) command.working_folder = run.working_folder;
  command.standard_input = run.standard_input;
  // Registered before the child starts, so mask_secrets knows the text by the time any output
  // comes back.
  if (run.standard_input && run.fed_input == FedInput::secret) remember_secret(*run.standard_input);

  command.silence_limit = silence_limit();
  command.on_standard_output = run.on_standard_output;
  // The lambda bounds `waiting`, which ends as soon as run_child returns.
  auto outcome = [&] {
    // The run may take minutes: the task pool stands in for this worker meanwhile.
    tasks::OutsideWait waiting;
    return process::run_child(command);
  }();
  // Comes before the outcome is checked, so a run that failed or was ended for silence has its log
  // removed too.
  if (log == process::ToolLog::none) remove_log(command);
  if (!outcome) return fail(std::move(outcome.error()));
  // Silence is a failure, but a non-zero exit code is not: it goes back in the ToolResult for the
  // caller to judge.
  if (outcome->ended_for_silence) return fail(silence_text(*command.silence_limit));
  return ToolResult{
      .exit_code = outcome->exit_code,
      .standard_output = process::lossy_utf8(outcome->standard_output),
      .standard_error = process::lossy_utf8(outcome->standard_error),
      .status = outcome->status_debug(),
  };
}

Result<ToolResult> run_wrangler(std::vector<std::string> arguments) {
  return run_wrangler(ToolRun{.arguments = std::move(arguments)});
}

// With scope `always`, an empty `account_id` still reaches wrangler as an empty variable.
Result<ToolResult> run_wrangler_for_account(std::vector<std::string> arguments,
                                            std::string_view account_id) {
  return run_wrangler(ToolRun{.arguments = std::move(arguments),
                              .scope = AccountScope::always,
                              .account_id = std::string(account_id)});
}

}  // namespace quorvane::cloud
