#include "cloud/wrangler_run.hpp"

#include <algorithm>

#include "platform/process/process_runner.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::cloud {
namespace {

constexpr std::string_view account_variable = "CLOUDFLARE_ACCOUNT_ID";

// wrangler_command drops an empty account; the runs scoped `always` pass it
// on as an empty value instead.
void keep_empty_account(process::ChildCommand& command) {
  std::erase(command.unset_environment, std::string(account_variable));
  auto& environment = command.environment;
  auto found = std::find_if(environment.begin(), environment.end(),
                            [](const auto& entry) { return entry.first == account_variable; });
  if (found == environment.end()) environment.emplace_back(account_variable, "");
}

}  // namespace

Result<ToolResult> run_wrangler(const ToolRun& run) {
  const bool scoped = run.scope != AccountScope::none;
  auto command = process::wrangler_command(run.arguments, scoped ? run.account_id : "");
  if (run.scope == AccountScope::always) keep_empty_account(command);
  if (run.scope == AccountScope::given) std::erase(command.unset_environment, account_variable);
  if (run.confirm_installation) command.arguments.insert(command.arguments.begin(), "--yes");
  command.working_folder = run.working_folder;
  command.standard_input = run.standard_input;
  if (run.standard_input && run.fed_input == FedInput::secret) remember_secret(*run.standard_input);

  QV_TRY_ASSIGN(auto outcome, process::run_child(command));
  return ToolResult{
      .exit_code = outcome.exit_code,
      .standard_output = process::lossy_utf8(outcome.standard_output),
      .standard_error = process::lossy_utf8(outcome.standard_error),
      .status = outcome.status_debug(),
  };
}

Result<ToolResult> run_wrangler(std::vector<std::string> arguments) {
  return run_wrangler(ToolRun{.arguments = std::move(arguments)});
}

Result<ToolResult> run_wrangler_for_account(std::vector<std::string> arguments,
                                            std::string_view account_id) {
  return run_wrangler(ToolRun{.arguments = std::move(arguments),
                              .scope = AccountScope::always,
                              .account_id = std::string(account_id)});
}

}  // namespace quorvane::cloud
