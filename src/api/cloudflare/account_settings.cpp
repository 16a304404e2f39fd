// The account configuration as the interface reads and writes it.

#include <string>

#include <fmt/format.h>

#include "api/cloudflare/commands.hpp"
#include "config/config.hpp"
#include "platform/http/http_client.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"

namespace quorvane::api::cloudflare {
namespace {

std::string trimmed(std::string_view text) {
  return std::string(storage::trim_unicode_whitespace(text));
}

}  // namespace

ErrorText invalid_subdomain_text(std::string_view subdomain) {
  return fmt::format("ERR_INVALID_SUBDOMAIN: \"{}\" is not a host name label",
                     shown_value(subdomain));
}

Result<records::AccountConfig> load_account_config_command(CommandContext&) {
  return config::load_account_config();
}

Result<void> save_account_config_command(CommandContext&, std::string parent_domain,
                                         std::string custom_domain, std::string zone_id) {
  return config::update_account_config([&](records::AccountConfig& account) {
    account.parent_domain = trimmed(parent_domain);
    account.custom_domain = trimmed(custom_domain);
    account.zone_id = trimmed(zone_id);
  });
}

// The subdomain becomes part of every address the sites publish and request:
// a typed one is held to the same form as the one the API answers. Blank
// clears it.
Result<void> save_account_subdomain_command(CommandContext&, std::string subdomain) {
  const std::string label = trimmed(subdomain);
  if (!label.empty() && !http::is_host_label(label)) return fail(invalid_subdomain_text(label));
  return config::update_account_config(
      [&](records::AccountConfig& account) { account.subdomain = label; });
}

}  // namespace quorvane::api::cloudflare
