#pragma once
// The command bodies of the cloudflare area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::cloudflare {

Result<bool> check_r2_status_api(CommandContext& context, std::string account_id);
Result<std::string> check_wrangler_login(CommandContext& context);
// The login check of a publish: the login is valid and reaches `account_id`
// (when not empty). Answers Cloudflare's details of the account, or the login
// check's answer; fails with "Wrangler is not logged in" or
// "ERR_LOGIN_OTHER_ACCOUNT: <the account id>".
Result<std::string> check_publish_login(CommandContext& context, std::string account_id);
Result<std::string> connect_r2_custom_domain_command(CommandContext& context,
                                                     std::string account_id,
                                                     std::string parent_domain,
                                                     std::string api_token);
Result<std::string> create_common_r2_bucket_command(CommandContext& context,
                                                    std::string account_id);
Result<std::string> create_private_r2_backup_bucket_command(CommandContext& context,
                                                            std::string account_id);
Result<std::string> debug_wrangler_auth_status_api(CommandContext& context);
Result<json::Value> get_cloudflare_accounts(CommandContext& context, std::string token);
Result<json::Value> get_cloudflare_workers(CommandContext& context, std::string token,
                                           std::string account_id);
Result<std::string> get_or_create_d1_assets_db_command(CommandContext& context,
                                                       std::string account_id);
Result<std::string> get_or_create_d1_db_command(CommandContext& context, std::string account_id);
Result<std::string> get_or_create_kv_namespace_command(CommandContext& context,
                                                       std::string account_id);
Result<json::Value> get_r2_objects_by_prefix_api(CommandContext& context, std::string project_name,
                                                 std::string sub_dir);
// The account's workers.dev subdomain as Cloudflare holds it, stored with the
// account when it is the selected one; "" when the account has none. Fails
// with the error text when the answer cannot be had or names no host label.
Result<std::string> get_workers_subdomain_command(CommandContext& context, std::string account_id);
Result<records::AccountConfig> load_account_config_command(CommandContext& context);
Result<std::string> run_wrangler_login(CommandContext& context);
Result<void> run_wrangler_logout(CommandContext& context);
Result<void> save_account_config_command(CommandContext& context, std::string parent_domain,
                                         std::string custom_domain, std::string zone_id);
Result<void> save_account_subdomain_command(CommandContext& context, std::string subdomain);
Result<void> setup_r2_custom_domain_api(CommandContext& context, std::string account_id,
                                        std::string custom_domain, std::string zone_id,
                                        std::string bucket_name);
// Answers the JSON form of R2ConnectionTestResult (a json::Value until that record type exists).
Result<json::Value> test_r2_upload_and_fetch_api(CommandContext& context, std::string account_id,
                                                 std::string custom_domain,
                                                 std::string bucket_name);
Result<std::string> verify_r2_cache_status_api(CommandContext& context, std::string account_id,
                                               std::string custom_domain, std::string bucket_name,
                                               std::string object_key);
Result<bool> verify_r2_domain_connection_api(CommandContext& context, std::string custom_domain);

// "ERR_INVALID_SUBDOMAIN: …" for a workers.dev subdomain that is no host label.
ErrorText invalid_subdomain_text(std::string_view subdomain);

}  // namespace quorvane::api::cloudflare
