/*
 * Attaches custom domains to R2 buckets by running wrangler, and tests whether such a domain
 * answers. attach_bucket_domain works with a zone and bucket given by the caller and consults the
 * bucket's domain listing before and after adding. connect_assets_domain finds the zone through
 * the Cloudflare API, attaches an "assets." subdomain to the common bucket and then records the
 * token and the domain settings. verify_domain_connection stands apart: it sends one HTTPS request
 * and stores nothing. Names and ids pass their checks before they become tool arguments or parts
 * of an address.
 */
#include "r2_setup/custom_domain.hpp"

#include <fmt/format.h>

#include <chrono>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_call.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/diagnostics.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"
#include "deploy/r2_rest_objects.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secrets/secrets.hpp"
#include "storage/unicode_text.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::r2_setup {
namespace {

using cloud::diagnostic_line;

// Used by connect_assets_domain alone; attach_bucket_domain gets its bucket from the caller.
constexpr std::string_view common_bucket = config::default_bucket_name;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the bucket's domain listing names `domain` (exact comparison). The
// listing's exit code is not judged: a failed listing names nothing.
Result<bool> list_r2_bucket_domains(std::string_view bucket, std::string_view account_id,
                                    std::string_view domain) {
  // A tool that could not be run at all is passed on as an error, unlike a listing that ran and
  // failed.
  QV_TRY_ASSIGN(auto listing,
                cloud::run_wrangler_for_account(
                    {"r2", "bucket", "domain", "list", std::string(bucket)}, account_id));
  for (const auto& listed : cloud::keyed_line_values(listing.standard_output, "domain:")) {
    // Whole values are compared: a listed "assets.example.org" must not pass for "example.org", as
    // it would in a substring search.
    if (listed == domain) return true;
  }
  return false;
}

// The one form in which a domain is attached to a bucket: the installed
// wrangler takes the domain only as --domain, with its zone, and npx is told
// to go on without asking (a question would read end of input and stop).
Result<cloud::ToolResult> run_bucket_domain_add(std::string_view bucket,
                                                std::string_view account_id,
                                                std::string_view domain, std::string_view zone_id) {
  // A nonzero exit still comes back as a result, not as an error; each caller tests succeeded()
  // and words its own failure.
  return cloud::run_wrangler(
      {.arguments = {"r2", "bucket", "domain", "add", std::string(bucket), "--domain",
                     std::string(domain), "--zone-id", std::string(zone_id)},
       .scope = cloud::AccountScope::always,
       .account_id = std::string(account_id),
       .confirm_installation = true});
}

Status add_bucket_domain(std::string_view bucket, std::string_view account_id,
                         std::string_view domain, std::string_view zone_id) {
  QV_TRY_ASSIGN(auto added, run_bucket_domain_add(bucket, account_id, domain, zone_id));
  if (!added.succeeded())
    return fail(fmt::format("Wrangler domain add failed: {}", added.standard_error));
  return {};
}

// Asks the API for active zones of this name and takes the id of the first one. The name is put
// into the query as it stands, so the caller must have run check_domain_name on it.
Result<std::string> zone_id_of(std::string_view parent_domain, std::string_view token) {
  http::HttpClient client;
  auto response = cloud::call_with_token(
      client, {.path = fmt::format("/zones?name={}&status=active", parent_domain)}, token);
  if (!response)
    return fail(fmt::format("Cloudflare API Request failed: {}", response.error().text));
  std::string body = response->text();
  // Judged before parsing, so a refusal is reported with its own text and not as a JSON error.
  if (!cloud::is_success_status(response->status))
    return fail(fmt::format("Cloudflare API Error: {}", cloud::refusal_text(*response)));
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error());
  // Each level is tested for its type before it is entered. {"result":[{"id":"abc"}]} gives "abc";
  // an empty list, a missing id or an id that is no string all fall through to the message at the
  // end.
  const json::Value* result = parsed->is_object() ? parsed->find("result") : nullptr;
  if (result != nullptr && result->is_array() && !result->as_array().empty()) {
    const json::Value& first = result->as_array().front();
    const json::Value* id = first.is_object() ? first.find("id") : nullptr;
    if (id != nullptr && id->is_string() && !id->as_string().empty()) return id->as_string();
  }
  return fail(fmt::format(
      "Could not find Zone ID for domain '{}'. Please verify that this domain is active on "
      "Cloudflare and your API Token has 'Zone.Zone:Read' and 'Zone.Cache Purge:Edit' "
      "permissions.",
      parent_domain));
}

}  // namespace

Status attach_bucket_domain(std::string_view account_id, std::string_view custom_domain,
                            std::string_view zone_id, std::string_view bucket_name) {
  // All four values become arguments or the account scope of the tool, so they are checked before
  // its first run.
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY(cloud::check_bucket_name(bucket_name));
  QV_TRY(cloud::check_domain_name(custom_domain));
  QV_TRY(cloud::check_zone_id(zone_id));
  diagnostic_line(
      fmt::format("[R2_DEBUG] Checking if custom domain '{}' is already attached to bucket '{}'",
                  custom_domain, bucket_name));
  // Looking first makes the call repeatable: a domain that is already attached is a success
  // without a second add. A listing that failed counts as "not attached" and leads to the add.
  QV_TRY_ASSIGN(bool attached, list_r2_bucket_domains(bucket_name, account_id, custom_domain));
  if (attached) {
    diagnostic_line(fmt::format("[R2_DEBUG] Domain '{}' is already attached to bucket '{}'",
                                custom_domain, bucket_name));
    return {};
  }
  diagnostic_line(fmt::format(
      "[R2_DEBUG] Domain not attached. Binding custom domain '{}' to bucket '{}' (Zone ID: {})",
      custom_domain, bucket_name, zone_id));
  QV_TRY(add_bucket_domain(bucket_name, account_id, custom_domain, zone_id));
  // The add's exit code alone is not taken as proof; the domain must now appear in a fresh
  // listing. If that listing exits with an error, it names nothing and the call fails as
  // unverified.
  QV_TRY_ASSIGN(attached, list_r2_bucket_domains(bucket_name, account_id, custom_domain));
  if (!attached) {
    return fail(std::string(
        "Wrangler domain add succeeded but domain connection could not be verified in list."));
  }
  return {};
}

Result<std::string> connect_assets_domain(std::string_view account_id,
                                          std::string_view parent_domain_argument,
                                          std::string_view api_token_argument) {
  // The trimmed texts are the ones checked, sent and stored, so blanks pasted around a domain or
  // token do no harm.
  const std::string parent_domain(storage::trim_unicode_whitespace(parent_domain_argument));
  const std::string token(storage::trim_unicode_whitespace(api_token_argument));
  // Registered for masking before the first request, ahead of any message that might carry the
  // token.
  remember_secret(token);
  // The settings and the token are kept for the selected account: without one,
  // nothing may be attached that could then not be recorded.
  const std::string selected = config::selected_account_id();
  if (selected.empty()) return fail(std::string(config::no_account_selected_text));
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY(cloud::check_domain_name(parent_domain));
  const std::string custom_domain = "assets." + parent_domain;
  // The joined name is checked as well, since it is the one handed to the tool: "example.org"
  // becomes "assets.example.org".
  QV_TRY(cloud::check_domain_name(custom_domain));

  QV_TRY_ASSIGN(auto zone_id, zone_id_of(parent_domain, token));
  // The id comes out of a response, and it is about to become an argument of the tool.
  QV_TRY(cloud::check_zone_id(zone_id));
  diagnostic_line(fmt::format("[DEBUG] Attaching domain '{}' to R2 bucket", custom_domain));
  // No listing is consulted here, neither before nor after; the tool's exit code alone decides.
  auto added = run_bucket_domain_add(common_bucket, account_id, custom_domain, zone_id);
  if (!added) {
    return fail(fmt::format("Failed to execute wrangler r2 bucket domain add: {}", added.error()));
  }
  // The tool ran but refused, as opposed to not running at all; both of its streams go into the
  // error text.
  if (!added->succeeded()) {
    return fail(fmt::format("Wrangler domain connection failed. stdout: {}\nstderr: {}",
                            added->standard_output, added->standard_error));
  }

  // Recorded only once the domain is attached, so a failed add leaves the earlier token and
  // settings in place. If storing the token fails, the settings are not updated either.
  QV_TRY(secrets::set_secure_key("cloudflare_api_token_" + selected, token));
  // The three fields are set in one update, so the stored zone id always belongs to the stored
  // domain.
  QV_TRY(config::update_account_config([&](records::AccountConfig& account) {
    account.parent_domain = parent_domain;
    account.custom_domain = custom_domain;
    account.zone_id = zone_id;
  }));
  return custom_domain;
}

// Answers true or fails; it never answers false. A caller learns from the error text why the
// domain is not ready.
Result<bool> verify_domain_connection(std::string_view custom_domain) {
  QV_TRY(cloud::check_domain_name(custom_domain));
  const std::string address = "https://" + std::string(custom_domain);
  diagnostic_line(fmt::format("[R2_DEBUG] Verifying connection to R2 custom domain: {}", address));
  // Five seconds bound the whole request, so a domain that does not answer yet cannot hold the
  // caller for long.
  http::HttpClient client({.total_timeout = std::chrono::seconds(5)});
  auto response = client.send({.url = address});
  if (!response) {
    diagnostic_line(fmt::format("[R2_DEBUG] Connection attempt failed: {}", response.error().text));
    return fail(fmt::format("Network connection failed (SSL/DNS propagation in progress): {}",
                            response.error().text));
  }
  // Any status below 500 goes on to the body test: a 404 still shows that a server answered for
  // the domain, while a 503 ends here.
  if (response->status >= 500) {
    return fail(fmt::format("Cloudflare Server Error (HTTP {}).", response->status));
  }
  const std::string body = response->text();
  // An error page may arrive with a status below 500, so the body is searched too. One mark is
  // enough to fail, and the search is case-sensitive.
  for (std::string_view page_mark : {"error code:", "cloudflare-nginx", "error_code", "1016"}) {
    if (contains(body, page_mark)) {
      return fail(std::string(
          "Cloudflare DNS or SSL propagation is still in progress (Cloudflare Error Page "
          "detected)."));
    }
  }
  diagnostic_line(
      fmt::format("[R2_DEBUG] Connection verified successfully. Status: {}", response->status));
  return true;
}

}  // namespace quorvane::r2_setup
