#pragma once
// A generation kept only in the cloud, brought back: downloaded from the
// project's Worker, checked, kept as a local compressed copy and restored.

#include <string_view>

#include "support/result.hpp"

namespace quorvane::backup {

// Restores the generation `timestamp` of `project_name`. A local copy of it is
// used as it is; otherwise the Worker's copy (found under the project id of
// the site's database) is downloaded into the backups folder and must
// decompress into a sound project database before anything is replaced. The
// restore then keeps the current database as a pre-restore copy. Fails with
// ERR_GENERATION_BACKUP_NOT_FOUND (a malformed timestamp, or the Worker keeps
// no such generation), ERR_BACKUP_DAMAGED (the copy is not a sound database;
// the site is untouched), "Backup download failed: {status}", the HTTP
// client's, database's or file system's text.
Status restore_cloud_generation(std::string_view project_name, std::string_view subdomain,
                                std::string_view timestamp);

}  // namespace quorvane::backup
