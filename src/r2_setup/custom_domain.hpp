#pragma once
// The custom domain of the shared bucket: attached with wrangler, confirmed by
// the bucket's domain listing, recorded for the selected account, and checked
// over HTTPS. Every name is checked before it reaches wrangler's argv or an
// address; the user's API token is kept only in the credential store.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::r2_setup {

// Attaches `custom_domain` (zone `zone_id`) to `bucket_name` unless the bucket's
// listing already names it (`r2 bucket domain list {bucket}`), with
// `--yes r2 bucket domain add {bucket} --domain {domain} --zone-id {zone}`, and
// then confirms it in the listing. Fails with the name refusals, the tool's
// start failure, "Wrangler domain add failed: {stderr}" or
// "Wrangler domain add succeeded but domain connection could not be verified
// in list."
Status attach_bucket_domain(std::string_view account_id, std::string_view custom_domain,
                            std::string_view zone_id, std::string_view bucket_name);

// Connects "assets.{parent_domain}" to the shared bucket: refuses at once while
// no account is selected (no_account_selected_text), looks up the active zone
// of `parent_domain` with the user's `api_token` (both trimmed), attaches the
// domain, then stores the token as "cloudflare_api_token_{account}" and records
// parent domain, custom domain and zone in the account configuration. Answers
// the custom domain. Fails with the name refusals, "Cloudflare API Request
// failed: {}", "Cloudflare API Error (Status: {}): {body}", "Could not find
// Zone ID for domain '{}'. ...", "Failed to execute wrangler r2 bucket domain
// add: {}", "Wrangler domain connection failed. stdout: {}\nstderr: {}", or the
// credential store's or configuration's text.
Result<std::string> connect_assets_domain(std::string_view account_id,
                                          std::string_view parent_domain,
                                          std::string_view api_token);

// GETs https://{custom_domain} within 5 seconds: true unless the request fails
// ("Network connection failed (SSL/DNS propagation in progress): {}"), the
// status is 500 or more ("Cloudflare Server Error (HTTP {}).") or the body is a
// Cloudflare error page ("Cloudflare DNS or SSL propagation is still in
// progress (Cloudflare Error Page detected).").
Result<bool> verify_domain_connection(std::string_view custom_domain);

}  // namespace quorvane::r2_setup
