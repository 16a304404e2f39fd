#pragma once
// The two D1 databases every account shares (comments, asset index): found by
// name in `d1 list --json` or created with `d1 create {name}`, then their
// schema applied with `d1 execute {name} --remote --command {schema}`.

#include <string>
#include <string_view>

#include "cloud/remote_schemas.hpp"
#include "support/result.hpp"

namespace quorvane::cloud {

// Answers the database's id (the listed "uuid", or the first UUID the creation
// printed). The comments database writes every step as a diagnostic line and
// fails with "Failed to list D1 databases. Status: {}.\nStdout: {}\nStderr:
// {}", "D1 create command failed. ...", "Failed to initialize D1 database" or
// "D1 schema execution command failed. ..."; the asset index writes none and
// fails with "Failed to list D1. Status: {}", "D1 create failed. Status: {}",
// "Failed to initialize quorvane_assets_db" or "D1 schema execution failed.
// Status: {}". A tool that cannot start fails with its start error.
Result<std::string> set_up_remote_database(RemoteDatabase database, std::string_view account_id);

}  // namespace quorvane::cloud
