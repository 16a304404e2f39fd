#pragma once
// Recording a deployment: the earlier plain copy is compressed and sent to the
// cloud, the project database is copied as the new deployed state, and both
// the cloud and the folder are pruned.

#include <cstdint>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::backup {

// Runs the whole commit for `project_name`. The new copy is written even when
// compressing or uploading an earlier copy failed, so that the deployed state
// always matches what was deployed; the failure is still answered (and the
// prunings then wait for the next commit). Fails with the folder's,
// file system's or database's text, or
// "Failed to upload backup to KV. Timestamp: {}. Error: {}".
Status commit_deployed_copy(std::string_view project_name, std::string_view subdomain,
                            std::int64_t project_id);

}  // namespace quorvane::backup
