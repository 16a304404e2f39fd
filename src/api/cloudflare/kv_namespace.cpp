// The backup KV namespace every account shares: found by title or created, its
// id remembered in config.json.

#include <fmt/format.h>

#include "api/cloudflare/commands.hpp"
#include "api/cloudflare/remembered_id.hpp"
#include "cloud/diagnostics.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"

namespace quorvane::api::cloudflare {
namespace {

using cloud::diagnostic_line;

// Fails only when the tool could not be run; a non-zero exit still comes back as a ToolResult, so
// the caller must check succeeded() itself.
Result<cloud::ToolResult> namespace_tool(std::vector<std::string> arguments,
                                         std::string_view account_id,
                                         std::string_view start_failure) {
  auto run = cloud::run_wrangler_for_account(std::move(arguments), account_id);
  if (!run) {
    // The format string arrives as a parameter, so fmt::runtime is needed and its {} is checked
    // only when this line runs. Each caller's text holds one {} for the error.
    diagnostic_line(fmt::format(fmt::runtime(start_failure), run.error()));
    return fail(run.error());
  }
  return run;
}

Result<std::string> get_or_create_kv_namespace(std::string_view account_id) {
  diagnostic_line("[DEBUG] Starting get_or_create_kv_namespace");
  diagnostic_line(fmt::format(
      "[DEBUG] Executing: wrangler kv namespace list with CLOUDFLARE_ACCOUNT_ID={}", account_id));
  QV_TRY_ASSIGN(auto listing,
                namespace_tool({"kv", "namespace", "list"}, account_id,
                               "[DEBUG] Failed to execute wrangler kv namespace list: {}"));
  diagnostic_line(fmt::format("[DEBUG] list status: {}", listing.status));
  diagnostic_line(fmt::format("[DEBUG] list stdout: {}", listing.standard_output));
  // A failed listing must end here: read as "not found", it would lead on to creating a namespace
  // that may already exist.
  if (!listing.succeeded()) {
    return fail(fmt::format("Failed to list KV namespaces. Status: {}.\nStdout: {}\nStderr: {}",
                            listing.status, listing.standard_output, listing.standard_error));
  }
  // Entries are matched by "title" and answered by "id". Either title counts as the backup
  // namespace, so an account holding only "quorvane_db-quorvane_backup" gets no second one.
  if (auto id =
          cloud::find_listed_member(listing.standard_output, "title",
                                    {"quorvane_backup", "quorvane_db-quorvane_backup"}, "id")) {
    diagnostic_line(fmt::format("[DEBUG] Found existing quorvane_backup ID: {}", *id));
    return std::move(*id);
  }

  diagnostic_line("[DEBUG] quorvane_backup not found, creating new KV namespace");
  QV_TRY_ASSIGN(auto creation,
                namespace_tool({"kv", "namespace", "create", "quorvane_backup"}, account_id,
                               "[DEBUG] Failed to execute wrangler kv:namespace create: {}"));
  diagnostic_line(fmt::format("[DEBUG] create status: {}", creation.status));
  diagnostic_line(fmt::format("[DEBUG] create stdout: {}", creation.standard_output));
  diagnostic_line(fmt::format("[DEBUG] create stderr: {}", creation.standard_error));
  if (!creation.succeeded()) {
    return fail(
        fmt::format("KV namespace create command failed. Status: {}.\nStdout: {}\nStderr: {}",
                    creation.status, creation.standard_output, creation.standard_error));
  }
  // The id is searched for in both output streams, joined by a line break so that the end of one
  // does not run into the start of the other. A creation that exits well but prints no id still
  // fails.
  auto id = cloud::find_quoted_id(creation.standard_output + "\n" + creation.standard_error);
  if (!id) return fail(std::string("Failed to initialize KV namespace"));
  return std::move(*id);
}

}  // namespace

Result<std::string> get_or_create_kv_namespace_command(CommandContext&, std::string account_id) {
  // The listing and creation run only when no id is remembered for the account. The lambda refers
  // to account_id, which outlives the call because remembered_or_found runs it before returning.
  return remembered_or_found(config::IdMap::kv_namespace_ids, account_id,
                             [&] { return get_or_create_kv_namespace(account_id); });
}

}  // namespace quorvane::api::cloudflare
