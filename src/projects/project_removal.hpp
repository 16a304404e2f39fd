#pragma once
// Deleting a project step by step: its R2 objects, its remote comments, its Worker, its cloud
// backups, its deployed copies and its local folders; or only unlinking it from its account. Each
// step is one entry of the report, in that order; a step that could not do all it should says so in
// its entry and clears `overall_success`, while the later steps still run.
//
// Every name that reaches the tool's argv, an address or a path is checked
// first; the remote clean-up statements carry nothing but the numeric project
// id; folder removal never follows a link out of the account folder.

#include <string_view>

#include "records/requests.hpp"
#include "records/results.hpp"
#include "support/result.hpp"

namespace quorvane::projects {

// Runs the chosen steps for the project `name` of `account_id`. Fails before
// any step with the project-name or account-id refusal; everything else is an
// entry of the report:
//   STEP3_5_R2_ASSETS_CLEANUP     the objects under "{name}/" deleted through
//                                 the REST API in bulk; a second listing counts
//                                 what is left (a repeated cursor ends a
//                                 listing as a failure)
//   STEP1_D1_CLEAN_RECORDS        `d1 execute quorvane_db --remote`, when the
//                                 project was published (an integer
//                                 `project_id` in index.json, or else a
//                                 positive one in the project's row)
//   STEP2_WORKER_DELETE           `delete --name {name} --force`; a Worker
//                                 already gone counts as deleted
//   STEP3_KV_KEYS_DELETE          the keys "backup:{project_id}:..." listed by
//                                 their prefix and deleted in one
//                                 `kv bulk delete ... --remote` (none without
//                                 a project id)
//   STEP4_LOCAL_BACKUP_DB_DELETE  the deployed copies, never through a link
//   STEP5_LOCAL_BLOG_DATA_DELETE  the build and project folders
//   STEP5_LOCAL_BLOG_DATA_DISCONNECT (instead of deleting) the account cleared
//                                 in the database row and in index.json, which
//                                 is rewritten atomically; a failed read or
//                                 write of either is the step's failure
Result<records::DeleteProjectReport> delete_project(std::string_view account_id,
                                                    std::string_view name,
                                                    const records::DeleteProjectOptions& options);

// Deletes only the project's Worker. Fails with the name refusals, the tool's
// start failure or "Cloud delete failed: {stderr}".
Status delete_project_worker(std::string_view account_id, std::string_view name);

}  // namespace quorvane::projects
