#include "deploy/r2_object_listing.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "cloud/cloud_names.hpp"
#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"
#include "storage/databases.hpp"

namespace quorvane::deploy {
namespace {

// Any failure to read the row counts as no account.
std::optional<std::string> project_account_id(std::string_view project_name) {
  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return std::nullopt;
  auto select = db->prepare("SELECT account_id FROM projects WHERE name = ?1");
  if (!select || !select->bind_all(std::string(project_name))) return std::nullopt;
  const auto row = select->step();
  if (!row || !*row || select->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return select->column_bytes(0);
}

}  // namespace

Result<json::Value> list_r2_objects(std::string_view project_name) {
  const std::optional<std::string> account_id = project_account_id(project_name);
  if (!account_id || account_id->empty()) return fail(std::string("Account ID not found"));
  const std::optional<std::string> bucket =
      config::lookup_config_id(config::IdMap::r2_bucket_names, *account_id);
  if (!bucket) return fail(std::string("R2 bucket name not found"));
  // The name comes from a file and becomes an argument of wrangler.
  QV_TRY(cloud::check_bucket_name(*bucket));

  const auto outcome =
      cloud::run_wrangler_for_account({"r2", "object", "list", *bucket, "--json"}, *account_id);
  if (!outcome)
    return fail(fmt::format("Failed to run wrangler r2 object list: {}", outcome.error()));
  if (!outcome->succeeded())
    return fail(fmt::format("R2 list failed: {}", outcome->standard_error));
  auto parsed = json::parse(cloud::extract_json_array(outcome->standard_output));
  if (!parsed) return fail(fmt::format("Unexpected format: {}", outcome->standard_output));
  return std::move(*parsed);
}

}  // namespace quorvane::deploy
