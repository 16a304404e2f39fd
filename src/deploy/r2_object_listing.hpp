#pragma once
// The objects of the account's shared bucket, for the project's account.

#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

// Every object of the shared bucket recorded for the account of the project's
// database row, through the Cloudflare REST API with the login token (wrangler
// 4 has no command that lists a bucket), page by page, as one array of the
// API's object entries in listing order. Fails with "Account ID not found",
// "R2 bucket name not found", "Invalid bucket name: '{}'", the login token's
// failure, "HTTP request failed: {}", "R2 list failed: {status}: {body}" or the
// listing's repeated-cursor refusal; nothing when any page fails.
Result<json::Value> list_r2_objects(std::string_view project_name);

// The objects under "{project}/{sub_dir}/" of the selected account's shared
// bucket (`quorvane-assets` when none is recorded), every page of the REST
// listing joined. Fails with "Wrangler is not logged in" without a selected
// account, the name refusals, the login token's failure,
// "HTTP request failed: {}", "Cloudflare API error ({status}): {body}" or the
// repeated-cursor refusal.
Result<json::Value> list_objects_under(std::string_view project_name, std::string_view sub_dir);

}  // namespace quorvane::deploy
