// The read-only comparison of a project's build media with the cloud, and the
// finding and removal of the cloud records of projects gone from this computer.

#include <algorithm>

#include "projects/local_projects.hpp"
#include "api/publishing/commands.hpp"
#include "deploy/assets_d1.hpp"
#include "deploy/media_alignment.hpp"
#include "deploy/orphan_r2_projects.hpp"

namespace quorvane::api::publishing {
namespace {

// Gives the names of the projects on this computer, or the listing's error. An error must not turn
// into an empty list, because the callers use the names to tell which projects still exist.
Result<std::vector<std::string>> local_project_names() {
  QV_TRY_ASSIGN(const auto entries, quorvane::projects::list_local_projects());
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

}  // namespace

Result<json::Value> verify_r2_alignment_api(CommandContext&, std::string project_name,
                                            std::string sub_dir) {
  // This comparison goes through the Worker, the next command's through the bucket; both take the
  // same arguments and answer through the same to_json.
  const auto lists = deploy::verify_alignment_with_worker(project_name, sub_dir);
  if (!lists) return fail(lists.error());
  return deploy::to_json(*lists);
}

Result<json::Value> verify_r2_direct_alignment_api(CommandContext&, std::string project_name,
                                                   std::string sub_dir) {
  const auto lists = deploy::verify_alignment_with_bucket(project_name, sub_dir);
  if (!lists) return fail(lists.error());
  return deploy::to_json(*lists);
}

Result<std::vector<records::OrphanD1Project>> detect_orphan_d1_projects_api(
    CommandContext&, std::vector<std::string> active_names) {
  // The active names are used as the caller sent them; they are not compared with the local
  // projects here.
  return deploy::detect_orphan_d1_projects(active_names);
}

Result<void> delete_orphan_d1_records_api(CommandContext&, std::vector<std::string> orphan_names) {
  // The rows of a project that exists here are still in use by its Worker.
  QV_TRY_ASSIGN(const auto local, local_project_names());
  // The whole list is checked before anything is deleted: for "gone" and "blog", with "blog" still
  // local, the command fails and the records of "gone" stay too. Names must match exactly,
  // including case.
  for (const std::string& name : orphan_names)
    if (std::find(local.begin(), local.end(), name) != local.end())
      return fail("ERR_LOCAL_PROJECT: '" + name +
                  "' is a project on this computer; its records are not orphaned");
  return deploy::delete_orphan_d1_records(orphan_names);
}

Result<std::vector<std::string>> detect_orphan_r2_projects_api(CommandContext&) {
  // Passes the function itself, not its result, so the local projects are read when the detection
  // calls it.
  return deploy::detect_orphan_r2_projects(local_project_names);
}

Result<void> cleanup_orphan_r2_project_api(CommandContext&, std::string project_name) {
  // If the local projects cannot be listed, the command ends here and no cleanup starts.
  QV_TRY_ASSIGN(const auto local, local_project_names());
  return deploy::cleanup_orphan_r2_project(project_name, local);
}

}  // namespace quorvane::api::publishing
