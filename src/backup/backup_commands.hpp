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
// always matches what was deployed; the failure is still answered. A copy whose
// upload failed is sent again at the next commit; the prunings run every time,
// so the folder keeps at most 10 compressed copies however many uploads fail.
// Fails with the folder's, file system's or database's text,
// "Failed to upload backup to KV. Timestamp: {}. Error: {}" or the size
// refusal of check_upload_size.
Status commit_deployed_copy(std::string_view project_name, std::string_view subdomain,
                            std::int64_t project_id);

}  // namespace quorvane::backup
