// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/cloudflare/commands.hpp"

namespace quorvane::api::cloudflare {

// The context is all that not_built receives, here and in the bodies below; the other parameters
// stay unnamed because nothing reads them. A failure also differs from false, which would say that
// R2 is not usable.
Result<bool> check_r2_status_api(CommandContext& context, std::string) { return not_built(context); }

// check_publish_login calls this command with its own context and passes a failure on to its
// caller.
Result<std::string> check_wrangler_login(CommandContext& context) { return not_built(context); }

// Order of the strings: account id, parent domain, API token. They share one type, so the compiler
// cannot catch a swap.
Result<std::string> connect_r2_custom_domain_command(CommandContext& context, std::string, std::string, std::string) { return not_built(context); }

Result<std::string> create_common_r2_bucket_command(CommandContext& context, std::string) { return not_built(context); }

Result<std::string> create_private_r2_backup_bucket_command(CommandContext& context, std::string) { return not_built(context); }

Result<std::string> debug_wrangler_auth_status_api(CommandContext& context) { return not_built(context); }

Result<json::Value> get_cloudflare_accounts(CommandContext& context, std::string) { return not_built(context); }

// Here the token comes first and the account id second, unlike in
// connect_r2_custom_domain_command.
Result<json::Value> get_cloudflare_workers(CommandContext& context, std::string, std::string) { return not_built(context); }

Result<std::string> get_or_create_d1_assets_db_command(CommandContext& context, std::string) { return not_built(context); }

Result<std::string> get_or_create_d1_db_command(CommandContext& context, std::string) { return not_built(context); }

Result<std::string> get_or_create_kv_namespace_command(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> get_r2_objects_by_prefix_api(CommandContext& context, std::string, std::string) { return not_built(context); }

// Failing keeps a caller from taking a default AccountConfig for the stored one.
Result<records::AccountConfig> load_account_config_command(CommandContext& context) { return not_built(context); }

Result<std::string> run_wrangler_login(CommandContext& context) { return not_built(context); }

Result<void> run_wrangler_logout(CommandContext& context) { return not_built(context); }

// Order: parent domain, custom domain, zone id; no account id is passed.
Result<void> save_account_config_command(CommandContext& context, std::string, std::string, std::string) { return not_built(context); }

Result<void> save_account_subdomain_command(CommandContext& context, std::string) { return not_built(context); }

// Order: account id, custom domain, zone id, bucket name.
Result<void> setup_r2_custom_domain_api(CommandContext& context, std::string, std::string, std::string, std::string) { return not_built(context); }

// As above but without the zone id, so the bucket name is third.
Result<json::Value> test_r2_upload_and_fetch_api(CommandContext& context, std::string, std::string, std::string) { return not_built(context); }

// The object key follows the bucket name, as the last argument.
Result<std::string> verify_r2_cache_status_api(CommandContext& context, std::string, std::string, std::string, std::string) { return not_built(context); }

Result<bool> verify_r2_domain_connection_api(CommandContext& context, std::string) { return not_built(context); }

}  // namespace quorvane::api::cloudflare
