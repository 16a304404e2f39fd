/*
 * Restores a project to the generation with a given timestamp, fetching it from the cloud only
 * when the project's backup history does not list it. A fetched generation is written to a
 * temporary file in the backups folder and adopted there, after which restore_generation runs just
 * as it does for a copy that was already local. A failed download or adoption therefore ends the
 * call before the restore itself begins.
 */
#include "backup/cloud_restore.hpp"

#include <filesystem>
#include <string>

#include "backup/cloud_backup.hpp"
#include "backup/database_copy.hpp"
#include "backup/deployed_copies.hpp"
#include "backup/local_backup.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/project_row.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;

bool has_local_copy(const fs::path& project_folder, std::string_view timestamp) {
  for (const std::string& kept : backup_history(project_folder)) {
    if (kept == timestamp) return true;
  }
  return false;
}

// The cloud keeps the generations under the id the site's own database holds.
Result<std::int64_t> cloud_project_id(std::string_view project_name) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto metadata, storage::load_project_metadata(db, project_name));
  // An id of 0 or below is treated like missing metadata, so no request is made with it.
  if (!metadata || metadata->project_id <= 0)
    return fail(std::string("ERR_PROJECT_ID_NOT_FOUND: the site has no cloud project id"));
  return metadata->project_id;
}

// Downloads into the backups folder under a temporary name and adopts it.
Status fetch_generation(const fs::path& project_folder, std::string_view project_name,
                        std::string_view subdomain, std::string_view timestamp) {
  QV_TRY_ASSIGN(std::int64_t project_id, cloud_project_id(project_name));
  QV_TRY_ASSIGN(std::string bytes, download_generation(project_name, subdomain, project_id,
                                                       timestamp, read_worker_token(project_name)));
  const fs::path backups = project_folder / backups_folder;
  std::error_code error;
  // The temporary file is made inside this folder, which a project may not have yet.
  fs::create_directories(backups, error);
  if (error) return fail(io_error_text(error));
  QV_TRY_ASSIGN(fs::path download_path, make_temporary_file(backups, "download"));
  TemporaryFile download(download_path);
  QV_TRY(write_whole_file(download_path, bytes, FinalLink::refuse));
  QV_TRY(adopt_downloaded_generation(project_folder, project_name, timestamp, download_path));
  // Reached only once the adoption has succeeded; after an earlier failure the guard still has
  // charge of the temporary file when the function returns.
  download.release();
  return {};
}

}  // namespace

Status restore_cloud_generation(std::string_view project_name, std::string_view subdomain,
                                std::string_view timestamp) {
  // The timestamp is used further on to find copies and to name the download, so a malformed one
  // is refused first.
  if (!is_well_formed_timestamp(timestamp)) return fail(std::string(not_found_text));
  QV_TRY_ASSIGN(fs::path project_folder, folders::project_dir(project_name));
  // With a local copy, neither the cloud project id nor the token is read here and no download is
  // made.
  if (!has_local_copy(project_folder, timestamp)) {
    QV_TRY(fetch_generation(project_folder, project_name, subdomain, timestamp));
  }
  return restore_generation(project_folder, project_name, timestamp);
}

}  // namespace quorvane::backup
