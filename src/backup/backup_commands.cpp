#include "backup/backup_commands.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "backup/cloud_backup.hpp"
#include "backup/deployed_copies.hpp"
#include "backup/local_backup.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"
#include "support/log_line.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;

Status make_backups_folder(const fs::path& backups) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(backups, error))) return {};
  fs::create_directories(backups, error);
  if (error) return fail(io_error_text(error));
  return {};
}

// Compresses and uploads each earlier plain copy, oldest first; stops at the
// first failure.
Status send_earlier_copies(const fs::path& backups, std::string_view project_name,
                           std::string_view subdomain, std::int64_t project_id) {
  for (const fs::path& plain : plain_copies(backups)) {
    const std::string timestamp =
        *written_copy_timestamp(plain.filename().string(), CopyForm::plain);
    QV_TRY(compress_copy(plain));
    const auto token = read_worker_token(project_name);
    const fs::path compressed = backups / copy_file_name(timestamp, CopyForm::compressed);
    if (auto uploaded =
            upload_generation(compressed, project_id, timestamp, project_name, subdomain, token);
        !uploaded) {
      return fail(fmt::format("Failed to upload backup to KV. Timestamp: {}. Error: {}", timestamp,
                              uploaded.error()));
    }
    print_line(
        fmt::format("[LOCAL_BACKUP] Successfully uploaded backup to KV. Timestamp: {}", timestamp));
  }
  return {};
}

}  // namespace

Status commit_deployed_copy(std::string_view project_name, std::string_view subdomain,
                            std::int64_t project_id) {
  QV_TRY_ASSIGN(fs::path project_folder, folders::project_dir(project_name));
  const fs::path backups = project_folder / backups_folder;
  QV_TRY(make_backups_folder(backups));

  Status sent = send_earlier_copies(backups, project_name, subdomain, project_id);
  Status copied = write_new_copy(project_folder);
  if (!sent) return sent;
  if (!copied) return copied;

  prune_cloud_generations(project_name, subdomain, project_id);
  prune_compressed_copies(backups);
  return {};
}

}  // namespace quorvane::backup
