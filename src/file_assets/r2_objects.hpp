#pragma once
// The shared bucket's objects as wrangler writes and removes them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/wrangler_run.hpp"
#include "support/result.hpp"

namespace quorvane::file_assets {

// Where wrangler writes. Only the remote bucket is used by the commands; the
// local simulation lets a test run the real tool without an account.
enum class R2Location { remote, local };

struct WranglerPlace {
  R2Location location = R2Location::remote;
  std::optional<std::filesystem::path> working_folder;  // none: the program's own
};

// The arguments after `wrangler`. An object is put with the media type of its
// key's extension.
std::vector<std::string> r2_put_arguments(std::string_view bucket, std::string_view key,
                                          std::string_view source_path, R2Location location);
std::vector<std::string> r2_delete_arguments(std::string_view bucket, std::string_view key,
                                             R2Location location);

// Runs wrangler with `arguments` through the program's one runner, in the
// place's working folder, the account in CLOUDFLARE_ACCOUNT_ID when not empty
// (the variable removed otherwise). Fails only when the tool cannot be started.
Result<cloud::ToolResult> run_r2_wrangler(std::vector<std::string> arguments,
                                          std::string_view account_id, const WranglerPlace& place);

}  // namespace quorvane::file_assets
