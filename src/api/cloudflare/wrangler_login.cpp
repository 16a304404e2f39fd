// The commands that look after wrangler's login: its check, the browser login,
// the logout and the diagnostics report.

#include <fmt/format.h>

#include "api/cloudflare/commands.hpp"
#include "cloud/login_process.hpp"
#include "cloud/login_token.hpp"
#include "cloud/wrangler_run.hpp"
#include "json/value.hpp"
#include "platform/process/process_runner.hpp"

namespace quorvane::api::cloudflare {
namespace {

constexpr std::string_view not_logged_in_text = "Wrangler is not logged in";

bool says_not_logged_in(std::string_view output) {
  return output.find("No user logged in") != std::string_view::npos ||
         output.find("not logged in") != std::string_view::npos;
}

// One section of the diagnostics report; `shown_output` is the standard output
// as the report may show it.
std::string report_section(const Result<cloud::ToolResult>& run, std::string_view shown_output) {
  if (!run) return fmt::format("Failed to execute command: {}\n", run.error());
  return fmt::format("Status: {}\nSTDOUT:\n{}\nSTDERR:\n{}\n", run->status, shown_output,
                     run->standard_error);
}

// The token is shown only masked: every occurrence of the string found at
// "token" is replaced.
std::string masked_token_output(std::string_view output) {
  auto parsed = json::parse(output);
  const json::Value* token = parsed && parsed->is_object() ? parsed->find("token") : nullptr;
  if (token == nullptr || !token->is_string()) return std::string(output);
  return cloud::mask_token_in(output, token->as_string());
}

}  // namespace

Result<std::string> check_wrangler_login(CommandContext&) {
  auto run = cloud::run_wrangler({"whoami", "--json"});
  if (!run) return fail(fmt::format("Failed to execute wrangler whoami: {}", run.error()));
  if (!run->succeeded() || says_not_logged_in(run->standard_output) ||
      !json::parse(run->standard_output)) {
    return fail(std::string(not_logged_in_text));
  }
  return std::move(run->standard_output);
}

Result<std::string> run_wrangler_login(CommandContext&) {
  auto status = cloud::start_login_process(process::wrangler_command({"login"}, ""));
  if (!status) return fail(fmt::format("Failed to start Wrangler: {}", status.error()));
  return std::string("login_triggered");
}

Result<void> run_wrangler_logout(CommandContext&) {
  cloud::clear_wrangler_token_cache();
  QV_TRY_ASSIGN(auto run, cloud::run_wrangler({"logout"}));
  // A logout the tool refused leaves the credentials in place: saying nothing
  // would let the user believe they were removed.
  if (!run.succeeded()) {
    return fail(fmt::format("ERR_WRANGLER_LOGOUT_FAILED: status: {}, stdout: '{}', stderr: '{}'",
                            run.status, run.standard_output, run.standard_error));
  }
  return {};
}

Result<std::string> debug_wrangler_auth_status_api(CommandContext&) {
  std::string report = "=== 1. npx wrangler whoami --json ===\n";
  auto whoami = cloud::run_wrangler({"whoami", "--json"});
  report += report_section(whoami, whoami ? std::string_view(whoami->standard_output) : "");
  report += "\n=== 2. npx wrangler auth token --json ===\n";
  auto token = cloud::run_wrangler({"auth", "token", "--json"});
  std::string shown = token ? masked_token_output(token->standard_output) : std::string();
  report += report_section(token, shown);
  return report;
}

}  // namespace quorvane::api::cloudflare
