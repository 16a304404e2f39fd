#pragma once
// Recording a deployment: the earlier plain copy is compressed and sent to the
// cloud, the project database is copied as the new deployed state, and both
// the cloud and the folder are pruned.

#include <cstdint>
#include <string_view>

#include "backup/local_backup.hpp"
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
// With NewCopySource::built_copy the new copy is the one the publish's build
// read (keep_built_copy), not the database as it is now; without a built copy
// the commit fails with "ERR_BUILT_COPY_MISSING" before it changes anything.
Status commit_deployed_copy(std::string_view project_name, std::string_view subdomain,
                            std::int64_t project_id,
                            NewCopySource source = NewCopySource::live_database);

}  // namespace quorvane::backup
