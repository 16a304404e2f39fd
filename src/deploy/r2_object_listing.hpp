#pragma once
// The objects of the account's shared bucket as wrangler lists them.

#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

// `npx wrangler r2 object list {bucket} --json` for the account of the project's
// database row and the shared bucket recorded for that account; answers the
// JSON cut out of the tool's output. Fails with "Account ID not found",
// "R2 bucket name not found", "Invalid bucket name: '{}'",
// "Failed to run wrangler r2 object list: {}", "R2 list failed: {stderr}" or
// "Unexpected format: {stdout}".
Result<json::Value> list_r2_objects(std::string_view project_name);

}  // namespace quorvane::deploy
