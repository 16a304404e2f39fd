// The two R2 buckets of an account: the shared media bucket and the private
// backups bucket, each found in the listing or created.

#include <fmt/format.h>

#include <algorithm>

#include "api/cloudflare/commands.hpp"
#include "cloud/cloud_names.hpp"
#include "cloud/diagnostics.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"

namespace quorvane::api::cloudflare {
namespace {

using cloud::diagnostic_line;

constexpr std::string_view backups_bucket = "quorvane-backups";

bool has_name(const std::vector<std::string>& names, std::string_view wanted) {
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

// The creation was refused because the account already owns the bucket. The
// listing shows only the first page of an account's buckets (20 of them), so
// this is the one sure sign that a bucket which sorts later exists.
bool refused_as_existing(const cloud::ToolResult& creation) {
  constexpr std::string_view already_exists = "[code: 10004]";
  return creation.standard_error.find(already_exists) != std::string::npos ||
         creation.standard_output.find(already_exists) != std::string::npos;
}

// The names of the "name:" lines of the bucket listing, whatever its exit code.
Result<std::vector<std::string>> list_r2_bucket_names(std::string_view account_id) {
  QV_TRY_ASSIGN(auto listing,
                cloud::run_wrangler_for_account({"r2", "bucket", "list"}, account_id));
  return cloud::keyed_line_values(listing.standard_output, "name:");
}

Result<std::string> create_common_r2_bucket(std::string_view account_id) {
  diagnostic_line("[DEBUG] Starting create_common_r2_bucket");
  QV_TRY_ASSIGN(auto names, list_r2_bucket_names(account_id));
  if (has_name(names, config::default_bucket_name)) {
    diagnostic_line("[DEBUG] Found existing R2 bucket: quorvane-assets");
    return std::string(config::default_bucket_name);
  }
  diagnostic_line("[DEBUG] quorvane-assets bucket not found, creating new R2 bucket");
  QV_TRY_ASSIGN(
      auto creation,
      cloud::run_wrangler_for_account(
          {"r2", "bucket", "create", std::string(config::default_bucket_name)}, account_id));
  if (refused_as_existing(creation)) {
    diagnostic_line("[DEBUG] Found existing R2 bucket: quorvane-assets");
    return std::string(config::default_bucket_name);
  }
  // The creation's exit code says little: the second listing decides.
  QV_TRY_ASSIGN(names, list_r2_bucket_names(account_id));
  if (has_name(names, config::default_bucket_name)) {
    diagnostic_line("[DEBUG] Confirmed newly created R2 bucket: quorvane-assets");
    return std::string(config::default_bucket_name);
  }
  return fail(fmt::format("R2 bucket creation failed or could not be verified. Stderr: {}",
                          creation.standard_error));
}

// The backups bucket as either listing form shows it: a JSON array of objects
// with a `name`, or the "name:" lines the installed wrangler prints.
bool lists_backups_bucket(std::string_view output) {
  return cloud::find_listed_member(output, "name", {backups_bucket}, "name").has_value() ||
         has_name(cloud::keyed_line_values(output, "name:"), backups_bucket);
}

}  // namespace

Result<std::string> create_common_r2_bucket_command(CommandContext&, std::string account_id) {
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY_ASSIGN(auto name, create_common_r2_bucket(account_id));
  (void)config::store_config_id(config::IdMap::r2_bucket_names, account_id, name);
  return name;
}

Result<std::string> create_private_r2_backup_bucket_command(CommandContext&,
                                                            std::string account_id) {
  diagnostic_line("[DEBUG] Starting create_private_r2_backup_bucket_command");
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY_ASSIGN(auto listing,
                cloud::run_wrangler_for_account({"r2", "bucket", "list"}, account_id));
  if (!lists_backups_bucket(listing.standard_output)) {
    QV_TRY_ASSIGN(auto creation,
                  cloud::run_wrangler_for_account(
                      {"r2", "bucket", "create", std::string(backups_bucket)}, account_id));
    if (!creation.succeeded() && !refused_as_existing(creation)) {
      return fail(
          fmt::format("Failed to create private backups bucket: {}", creation.standard_error));
    }
  }
  QV_TRY(config::update_account_config([](records::AccountConfig& account) {
    account.backup_bucket_name = std::string(backups_bucket);
  }));
  return std::string(backups_bucket);
}

}  // namespace quorvane::api::cloudflare
