// The custom domain of the shared bucket: the workflows live in
// r2_setup/custom_domain.

#include "api/cloudflare/commands.hpp"
#include "r2_setup/custom_domain.hpp"

namespace quorvane::api::cloudflare {

// All four strings have one type, so a swapped pair would still compile; keep the order the same
// in the header, here and in attach_bucket_domain.
Result<void> setup_r2_custom_domain_api(CommandContext&, std::string account_id,
                                        std::string custom_domain, std::string zone_id,
                                        std::string bucket_name) {
  return r2_setup::attach_bucket_domain(account_id, custom_domain, zone_id, bucket_name);
}

// The token is passed on as given, even when blank.
Result<std::string> connect_r2_custom_domain_command(CommandContext&, std::string account_id,
                                                     std::string parent_domain,
                                                     std::string api_token) {
  return r2_setup::connect_assets_domain(account_id, parent_domain, api_token);
}

// False is an answer and an error is a failed check: callers must test the Result before its
// value.
Result<bool> verify_r2_domain_connection_api(CommandContext&, std::string custom_domain) {
  return r2_setup::verify_domain_connection(custom_domain);
}

}  // namespace quorvane::api::cloudflare
