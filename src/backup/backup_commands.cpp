#include "backup/backup_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "backup/cloud_backup.hpp"
#include "backup/deployed_copies.hpp"
#include "backup/local_backup.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"
#include "support/log_line.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;

// A compressed copy that has not reached the cloud yet has an empty marker file
// beside it, so that a failed upload is tried again at the next commit instead
// of being forgotten once the plain copy is gone.
constexpr std::string_view unsent_marker_prefix = "unsent_";

fs::path unsent_marker(const fs::path& backups, std::string_view timestamp) {
  return backups / fmt::format("{}{}", unsent_marker_prefix, timestamp);
}

Status make_backups_folder(const fs::path& backups) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(backups, error))) return {};
  fs::create_directories(backups, error);
  if (error) return fail(io_error_text(error));
  return {};
}

Status write_marker(const fs::path& marker) {
  std::FILE* file = std::fopen(marker.c_str(), "wb");
  if (file == nullptr || std::fclose(file) != 0) return fail(last_os_error_text());
  return {};
}

// The timestamps of the markers, oldest first.
std::vector<std::string> unsent_timestamps(const fs::path& backups) {
  std::vector<std::string> timestamps;
  std::error_code error;
  for (fs::directory_iterator entries(backups, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!name.starts_with(unsent_marker_prefix)) continue;
    std::string timestamp = name.substr(unsent_marker_prefix.size());
    if (written_copy_timestamp(copy_file_name(timestamp, CopyForm::compressed),
                               CopyForm::compressed))
      timestamps.push_back(std::move(timestamp));
  }
  std::sort(timestamps.begin(), timestamps.end());
  return timestamps;
}

// Compresses each earlier plain copy, marking it unsent first so that a crash
// between the two steps still leaves it to be sent.
Status compress_earlier_copies(const fs::path& backups) {
  for (const fs::path& plain : plain_copies(backups)) {
    const std::string timestamp =
        *written_copy_timestamp(plain.filename().string(), CopyForm::plain);
    QV_TRY(write_marker(unsent_marker(backups, timestamp)));
    QV_TRY(compress_copy(plain));
  }
  return {};
}

// Uploads every marked copy, oldest first, and stops at the first refused
// upload (the Worker is then most likely refusing them all). A copy too large
// for the cloud can never be sent: its marker goes and the refusal is answered
// once, at the commit that made it.
Status send_unsent_copies(const fs::path& backups, std::string_view project_name,
                          std::string_view subdomain, std::int64_t project_id) {
  Status outcome;
  for (const std::string& timestamp : unsent_timestamps(backups)) {
    const fs::path marker = unsent_marker(backups, timestamp);
    const fs::path compressed = backups / copy_file_name(timestamp, CopyForm::compressed);
    std::error_code ignored;
    if (!fs::exists(compressed, ignored)) {
      fs::remove(marker, ignored);
      continue;
    }
    if (auto fits = check_upload_size(compressed, timestamp); !fits) {
      fs::remove(marker, ignored);
      if (outcome) outcome = fits;
      continue;
    }
    const auto token = read_worker_token(project_name);
    if (auto uploaded =
            upload_generation(compressed, project_id, timestamp, project_name, subdomain, token);
        !uploaded) {
      return fail(fmt::format("Failed to upload backup to KV. Timestamp: {}. Error: {}", timestamp,
                              uploaded.error()));
    }
    fs::remove(marker, ignored);
    print_line(
        fmt::format("[LOCAL_BACKUP] Successfully uploaded backup to KV. Timestamp: {}", timestamp));
  }
  return outcome;
}

// A marker whose copy was pruned has nothing left to send.
void drop_stale_markers(const fs::path& backups) {
  for (const std::string& timestamp : unsent_timestamps(backups)) {
    std::error_code ignored;
    if (!fs::exists(backups / copy_file_name(timestamp, CopyForm::compressed), ignored))
      fs::remove(unsent_marker(backups, timestamp), ignored);
  }
}

}  // namespace

Status commit_deployed_copy(std::string_view project_name, std::string_view subdomain,
                            std::int64_t project_id, NewCopySource source) {
  QV_TRY_ASSIGN(fs::path project_folder, folders::project_dir(project_name));
  const fs::path backups = project_folder / backups_folder;
  QV_TRY(make_backups_folder(backups));
  // Without the built copy nothing is touched: the earlier copy stays the
  // newest plain one, which the next review compares with.
  std::error_code error;
  if (source == NewCopySource::built_copy && !fs::exists(backups / built_copy_file, error))
    return fail(std::string(built_copy_missing_text));

  // The prunings run whatever happens around them: skipping them after a
  // failure would let the folder grow at every later failing commit. The local
  // one comes before the uploads, so that no copy is sent only to be pruned.
  Status compressed = compress_earlier_copies(backups);
  prune_compressed_copies(backups);
  drop_stale_markers(backups);
  Status sent = send_unsent_copies(backups, project_name, subdomain, project_id);
  Status copied = write_new_copy(project_folder, source);
  prune_cloud_generations(project_name, subdomain, project_id);
  for (Status* step : {&compressed, &sent, &copied})
    if (!*step) return std::move(*step);
  return {};
}

}  // namespace quorvane::backup
