// The commands that look after wrangler's login: its check, the browser login,
// the logout and the diagnostics report.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/cloudflare/commands.hpp"
#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_call.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/login_process.hpp"
#include "cloud/login_token.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "json/value.hpp"
#include "platform/http/http_client.hpp"
#include "platform/process/process_runner.hpp"
#include "platform/process/wrangler_command.hpp"
#include "support/secret_mask.hpp"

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
                     mask_secrets(run->standard_error));
}

// Credentials are shown only masked: every string member of the printed
// object but its "type" (the token, or a global key and its e-mail address) is
// replaced wherever it occurs, and so is every secret the process knows.
std::string masked_credential_output(std::string_view output) {
  std::string shown(output);
  if (auto object = cloud::last_json_object(output)) {
    for (const auto& [name, value] : object->as_object()) {
      if (name != "type" && value.is_string())
        shown = cloud::mask_token_in(shown, value.as_string());
    }
  }
  return mask_secrets(shown);
}

// Wrangler runs on Node.js through npx; without them the tool cannot start at
// all, and the system's "No such file or directory" would not say what to do.
Status require_node() {
  constexpr std::string_view tools[] = {"node", "npx"};
  const auto missing = process::missing_programs(process::wrangler_command({}, ""), tools);
  if (missing.empty()) return {};
  return fail(fmt::format("ERR_NODE_MISSING: {} not found on PATH", fmt::join(missing, ", ")));
}

// Whether Cloudflare's answer to the account's details is that account: the
// token is valid and reaches it.
bool answers_account(const http::HttpResponse& response, std::string_view account_id) {
  if (!cloud::is_success_status(response.status)) return false;
  auto parsed = json::parse(response.text());
  const json::Value* result = parsed && parsed->is_object() ? parsed->find("result") : nullptr;
  const json::Value* id = result != nullptr && result->is_object() ? result->find("id") : nullptr;
  return id != nullptr && id->is_string() && id->as_string() == account_id;
}

// Whether the accounts of a login check's answer hold `account_id`.
bool lists_account(std::string_view whoami_output, std::string_view account_id) {
  auto parsed = json::parse(whoami_output);
  const json::Value* accounts = parsed && parsed->is_object() ? parsed->find("accounts") : nullptr;
  if (accounts == nullptr || !accounts->is_array()) return false;
  for (const auto& account : accounts->as_array()) {
    const json::Value* id = account.is_object() ? account.find("id") : nullptr;
    if (id != nullptr && id->is_string() && id->as_string() == account_id) return true;
  }
  return false;
}

}  // namespace

Result<std::string> check_publish_login(CommandContext& context, std::string account_id) {
  QV_TRY(cloud::check_tool_account(account_id));
  // One request with a token at hand answers both questions in a moment: the
  // login is valid, and it reaches the site's account. Any other answer is
  // left to wrangler, which renews an expired login itself: a refusal here
  // never tells the person they are logged out.
  if (!account_id.empty()) {
    if (auto token = cloud::login_token_at_hand()) {
      http::HttpClient client;
      auto answer = cloud::call_with_token(client, {.path = "/accounts/" + account_id}, *token);
      if (answer && answers_account(*answer, account_id)) return answer->text();
      // The token kept from an earlier run is not taken again until renewed.
      if (answer && cloud::refuses_token(*answer)) cloud::clear_wrangler_token_cache();
    }
  }
  QV_TRY_ASSIGN(auto login, check_wrangler_login(context));
  // A login that cannot reach the site's account would publish elsewhere, or fail half way.
  if (!account_id.empty() && !lists_account(login, account_id)) {
    return fail(fmt::format("ERR_LOGIN_OTHER_ACCOUNT: {}", account_id));
  }
  return login;
}

Result<std::string> check_wrangler_login(CommandContext&) {
  // A publish checks the login before it starts; one right after another, or
  // after the site's creation, takes the recent answer instead of starting the
  // tool again (seconds on a busy machine).
  if (auto recent = cloud::recent_login_answer()) return std::move(*recent);
  QV_TRY(require_node());
  auto run = cloud::run_wrangler({"whoami", "--json"});
  if (!run) return fail(fmt::format("Failed to execute wrangler whoami: {}", run.error()));
  if (!run->succeeded() || says_not_logged_in(run->standard_output) ||
      !json::parse(run->standard_output)) {
    return fail(std::string(not_logged_in_text));
  }
  cloud::remember_login_answer(run->standard_output);
  return std::move(run->standard_output);
}

Result<std::string> run_wrangler_login(CommandContext&) {
  // The new login may be another user's, or the check that led here was stale.
  cloud::forget_login_answer();
  QV_TRY(require_node());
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
  report += report_section(whoami, whoami ? mask_secrets(whoami->standard_output) : "");
  report += "\n=== 2. npx wrangler auth token --json ===\n";
  auto token = cloud::run_wrangler(
      {.arguments = {"auth", "token", "--json"}, .output = cloud::ToolOutput::secret});
  std::string shown = token ? masked_credential_output(token->standard_output) : std::string();
  report += report_section(token, shown);
  return report;
}

}  // namespace quorvane::api::cloudflare
