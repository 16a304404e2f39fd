// The accounts the login reaches, the Workers of an account, and whether R2 is
// usable in an account.

#include <fmt/format.h>

#include <array>

#include "api/cloudflare/commands.hpp"
#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_call.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/diagnostics.hpp"
#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"

namespace quorvane::api::cloudflare {
namespace {

// Markers the interface stores in place of a real token.
bool stands_for_login_token(std::string_view token) {
  return token.empty() || token == "loggedIn" || token == "demo-token";
}

// A request that was not answered; a login token wrangler could not give is
// told in its own words.
std::string failure_text(const cloud::CallFailure& failure) {
  if (failure.kind == cloud::NoAnswer::login_token) return failure.text;
  return fmt::format("ERR_CLOUDFLARE_NETWORK_ERROR: {}", failure.text);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

Result<json::Value> get_cloudflare_accounts(CommandContext&, std::string) {
  auto run = cloud::run_wrangler({"whoami", "--json"});
  if (!run) return fail(fmt::format("Failed to list accounts: {}", run.error()));
  if (!run->succeeded()) {
    return fail(fmt::format("ERR_ACCOUNTS_FETCH_FAILED: {}\n{}", run->standard_output,
                            run->standard_error));
  }
  auto parsed = json::parse(run->standard_output);
  const json::Value* accounts = parsed && parsed->is_object() ? parsed->find("accounts") : nullptr;
  if (accounts == nullptr || !accounts->is_array()) {
    return fail(fmt::format("Unexpected accounts format: {}", run->standard_output));
  }
  return *accounts;
}

// The documented listing of every Worker script of the account (each item's
// `id` is the Worker's name): the services listing comes in pages, and a site
// on a later page would read as never published.
//
// Cloudflare's reference marks this route legacy; it stays while it answers.
// Its successor is GET /accounts/{account_id}/workers/workers, which pages
// (`page` and `per_page`, at most 100 and 10 by default): a move to it must
// read every page, for the same reason.
Result<json::Value> get_cloudflare_workers(CommandContext&, std::string token,
                                           std::string account_id) {
  QV_TRY(folders::check_account_id(account_id));
  const cloud::CloudflareCall listing{.path = "/accounts/" + account_id + "/workers/scripts"};
  http::HttpClient client;
  auto response = stands_for_login_token(token) ? cloud::call_with_login(client, listing)
                                                : cloud::call_with_token(client, listing, token);
  if (!response) return fail(failure_text(response.error()));
  std::string body = response->text();
  if (!cloud::is_success_status(response->status)) return fail(cloud::refusal_text(*response));
  auto parsed = json::parse(body);
  const json::Value* result = parsed && parsed->is_object() ? parsed->find("result") : nullptr;
  if (result == nullptr || !result->is_array()) return fail(std::move(body));
  return *result;
}

Result<std::string> get_workers_subdomain_command(CommandContext&, std::string account_id) {
  QV_TRY(folders::check_account_id(account_id));
  http::HttpClient client;
  auto response =
      cloud::call_with_login(client, {.path = "/accounts/" + account_id + "/workers/subdomain"});
  if (!response) return fail(failure_text(response.error()));
  std::string body = response->text();
  // An account that never chose its workers.dev subdomain answers "not found"
  // (code 10007, whatever the status): that is no subdomain, not a failure.
  if (!cloud::is_success_status(response->status) && cloud::has_error_code(body, 10007))
    return std::string();
  if (!cloud::is_success_status(response->status)) return fail(cloud::refusal_text(*response));
  auto parsed = json::parse(body);
  const json::Value* result = parsed && parsed->is_object() ? parsed->find("result") : nullptr;
  const json::Value* name =
      result != nullptr && result->is_object() ? result->find("subdomain") : nullptr;
  if (name == nullptr || !name->is_string()) return fail(std::move(body));
  const std::string subdomain = name->as_string();
  // The name becomes part of every address the sites publish and request.
  if (!http::is_host_label(subdomain)) {
    return fail(invalid_subdomain_text(subdomain));
  }
  // Kept with the account it belongs to, never with another selected meanwhile.
  if (config::selected_account_id() == account_id) {
    QV_TRY(config::update_account_config(
        [&](records::AccountConfig& account) { account.subdomain = subdomain; }));
  }
  return subdomain;
}

Result<bool> check_r2_status_api(CommandContext&, std::string account_id) {
  cloud::diagnostic_line(
      fmt::format("[R2_DEBUG] check_r2_status_api starting... Account ID: {}", account_id));
  QV_TRY(cloud::check_tool_account(account_id));
  auto run = cloud::run_wrangler_for_account({"r2", "bucket", "list"}, account_id);
  if (!run) {
    cloud::diagnostic_line(
        fmt::format("[R2_DEBUG] Command execution failed to start: {}", run.error()));
    return fail(run.error());
  }
  const std::string combined = run->standard_output + "\n" + run->standard_error;
  cloud::diagnostic_line(
      fmt::format("[R2_DEBUG] Execution Status Code: {}",
                  run->exit_code ? fmt::format("Some({})", *run->exit_code) : std::string("None")));
  cloud::diagnostic_line("[R2_DEBUG] Execution stdout:\n" + run->standard_output);
  cloud::diagnostic_line("[R2_DEBUG] Execution stderr:\n" + run->standard_error);
  if (run->succeeded()) {
    cloud::diagnostic_line("[R2_DEBUG] Status SUCCESS. Returning Ok(true)");
    return true;
  }
  cloud::diagnostic_line("[R2_DEBUG] Status FAILED. Evaluating error signature...");
  constexpr std::array<std::string_view, 5> signatures{"Payment Required", "not enabled",
                                                       "Forbidden", "enable R2", "10042"};
  std::array<bool, 5> found{};
  for (std::size_t i = 0; i < signatures.size(); ++i) found[i] = contains(combined, signatures[i]);
  cloud::diagnostic_line(fmt::format(
      "[R2_DEBUG] Flag Match check - Payment Required: {}, not enabled: {}, Forbidden: {}, "
      "enable R2: {}, 10042: {}",
      found[0], found[1], found[2], found[3], found[4]));
  for (bool match : found) {
    if (match) {
      cloud::diagnostic_line(
          "[R2_DEBUG] Matched non-billing/not-enabled criteria. Returning Ok(false)");
      return false;
    }
  }
  cloud::diagnostic_line("[R2_DEBUG] No matching criteria found in stderr. Returning Err(...)");
  return fail(combined);
}

}  // namespace quorvane::api::cloudflare
