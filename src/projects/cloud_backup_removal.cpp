/*
 * Deletes one project's backups from a KV namespace with two wrangler runs. The first lists the
 * keys under the project's prefix, keys_under filters that output, and the second deletes the
 * remaining names in bulk from a JSON file. The same prefix string serves the listing and the
 * filter, so both agree on what belongs to the project.
 */
#include "projects/cloud_backup_removal.hpp"

#include <fmt/format.h>

#include <vector>

#include "cloud/tool_input_file.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "json/value.hpp"

namespace quorvane::projects {
namespace {

std::string plain_error(const cloud::ToolResult& run) {
  return cloud::without_terminal_codes(run.standard_error);
}

// The keys the listing names that begin with `prefix`: a listing that ignored
// the prefix must not make the deletion take another site's backups.
Result<json::Array> keys_under(const cloud::ToolResult& listing, std::string_view prefix) {
  auto keys = json::parse(cloud::extract_json_array(listing.standard_output));
  // One message covers a failed run and output that is no array, so a failed run is refused even
  // when it printed a readable list.
  if (!listing.succeeded() || !keys || !keys->is_array())
    return fail("the backup keys could not be listed: " + plain_error(listing));
  json::Array under;
  for (const auto& entry : keys->as_array()) {
    const json::Value* name = entry.is_object() ? entry.find("name") : nullptr;
    // Entries without a string name are passed over, and the result holds bare names instead of
    // the listed objects.
    if (name != nullptr && name->is_string() && name->as_string().starts_with(prefix))
      under.push_back(*name);
  }
  return under;
}

}  // namespace

// Project 7 gives "backup:7:".
std::string backup_key_prefix(std::int64_t project_id) {
  return fmt::format("backup:{}:", project_id);
}

Result<std::size_t> delete_project_backups(std::string_view account_id,
                                           std::string_view namespace_id, std::int64_t project_id) {
  const std::string prefix = backup_key_prefix(project_id);
  const std::string namespace_option = fmt::format("--namespace-id={}", namespace_id);
  QV_TRY_ASSIGN(
      const cloud::ToolResult listing,
      cloud::run_wrangler_for_account(
          {"kv", "key", "list", namespace_option, "--prefix=" + prefix, "--remote"}, account_id));
  QV_TRY_ASSIGN(json::Array keys, keys_under(listing, prefix));
  if (keys.empty()) return std::size_t{0};
  // Taken now because `keys` is moved into the file's JSON below.
  const std::size_t count = keys.size();
  // key_file stays in scope until the function returns, so it outlives the run that is given its
  // path.
  QV_TRY_ASSIGN(const auto key_file,
                cloud::ToolInputFile::write("backup-keys", ".json",
                                            json::write(json::Value(std::move(keys)))));
  // --force: nobody is there to answer wrangler's question.
  QV_TRY_ASSIGN(const cloud::ToolResult removal,
                cloud::run_wrangler_for_account({"kv", "bulk", "delete", key_file.path().string(),
                                                 namespace_option, "--remote", "--force"},
                                                account_id));
  // The run can start and still fail; this check covers that second case.
  if (!removal.succeeded())
    return fail(
        fmt::format("the {} backup keys could not be deleted: {}", count, plain_error(removal)));
  // This is the number of keys sent for deletion, counted from the filtered listing.
  return count;
}

}  // namespace quorvane::projects
