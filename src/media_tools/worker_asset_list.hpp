#pragma once
// The deployed Worker's asset index as a set of stored file names, fetched once
// per audit over HTTPS with the project's Worker token.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::media_tools {

struct WorkerAssetNames {
  // The distinct "file_name" texts: a variant reads as hash + "_large" and so on,
  // without ".webp".
  std::unordered_set<std::string> names;
  // The three lines that start the audit's log.
  std::vector<std::string> log_lines;
};

// GET {worker origin}/api/assets?project_name={project} with "Authorization:
// Bearer {token}" and a total time-out of 5 s. Fails, sending nothing, with
// "ERR_D1_AUTH_TOKEN_MISSING" (no token, checked first),
// "ERR_D1_SUBDOMAIN_MISSING" (empty subdomain) or "ERR_D1_INVALID_PROJECT_NAME"
// (a name that is no project name could change the host); then with
// "ERR_D1_CONNECTION_FAILED: …" (no answer, the time-out, a subdomain that is
// no host label), "ERR_D1_API_ERROR_HTTP_{status} {reason}: {body}",
// "ERR_D1_RESPONSE_PARSING_FAILED: …" or "ERR_D1_RESPONSE_FORMAT_MISMATCH: …".
Result<WorkerAssetNames> fetch_worker_asset_names(std::string_view project_name,
                                                  const std::optional<std::string>& token,
                                                  std::string_view subdomain);

// The kind-naming rendering of a JSON value used in the format-mismatch text:
// Null, Bool(true), Number(5), String("x"), Array [..], Object {"k": ..}.
std::string diagnostic_rendering(const json::Value& value);

}  // namespace quorvane::media_tools
