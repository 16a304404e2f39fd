// The account configuration as the interface reads and writes it.

#include <string>

#include "api/cloudflare/commands.hpp"
#include "config/config.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::api::cloudflare {
namespace {

std::string trimmed(std::string_view text) {
  return std::string(storage::trim_unicode_whitespace(text));
}

}  // namespace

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

Result<void> save_account_subdomain_command(CommandContext&, std::string subdomain) {
  return config::update_account_config(
      [&](records::AccountConfig& account) { account.subdomain = trimmed(subdomain); });
}

}  // namespace quorvane::api::cloudflare
