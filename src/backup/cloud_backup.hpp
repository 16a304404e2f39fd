#pragma once
// The cloud side of the deployed copies, through the project Worker's
// /api/backup route: uploading a compressed generation, pruning the stored
// generations of a project, and finding and deleting the backups of projects
// that no longer exist on this computer. Diagnostic lines go to standard output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::backup {

inline constexpr std::size_t cloud_generation_limit = 10;
inline constexpr std::string_view obsolete_project_name = "Obsolete / Deleted Project";

// The project's Worker token, none when it is not stored or cannot be read (the
// Worker then refuses the request).
std::optional<std::string> read_worker_token(std::string_view project_name);

// The largest value the cloud's key-value store keeps: 25 MiB.
inline constexpr std::uint64_t cloud_value_limit = 25ull * 1024 * 1024;

// Refuses a compressed copy whose base64 text would exceed cloud_value_limit,
// with "ERR_BACKUP_TOO_LARGE_FOR_CLOUD: the backup {timestamp} needs {n} bytes
// once encoded, more than the cloud's limit of 26214400; it is kept on this
// computer only", or the file system's text when its size cannot be read.
Status check_upload_size(const std::filesystem::path& compressed_copy, std::string_view timestamp);

// POSTs the compressed copy as {data (base64), project_id, timestamp}. Fails with
// "Backup file not found", the size refusal of check_upload_size, the file
// system's text, the HTTP client's text or "KV upload failed: {status}".
Status upload_generation(const std::filesystem::path& compressed_copy, std::int64_t project_id,
                         std::string_view timestamp, std::string_view project_name,
                         std::string_view subdomain, const std::optional<std::string>& token);

// The bytes of the compressed generation `timestamp` of `project_id` as the
// project's Worker keeps it (base64 text). Fails with
// ERR_GENERATION_BACKUP_NOT_FOUND when the Worker answers 404, "Backup download
// failed: {status}" for another failure, ERR_BACKUP_DAMAGED when the text is no
// base64, or the HTTP client's text.
Result<std::string> download_generation(std::string_view project_name, std::string_view subdomain,
                                        std::int64_t project_id, std::string_view timestamp,
                                        const std::optional<std::string>& token);

// True when the project's Worker answers its backup listing to the stored
// token: it holds that token as its secret. False when it refuses it, when no
// token is stored or the names are unsound, or when three tries (waiting 3, 6
// and 12 seconds) brought no answer but time-outs, 429 or 5xx: only then is a
// slow or failing Worker taken for one without the token. Does not fail.
bool worker_accepts_token(std::string_view project_name, std::string_view subdomain);

// Keeps the newest 10 generations of `project_id` in the cloud; every outcome is
// only written as a line.
void prune_cloud_generations(std::string_view project_name, std::string_view subdomain,
                             std::int64_t project_id);

// The KvBackupEntry objects of the keys whose project id belongs to no local
// project, in the Worker's listing order. Fails, among other reasons, when the
// database of a local project exists but cannot be read: its backups would
// otherwise be offered for deletion.
Result<json::Value> detect_orphan_backups();

// Deletes the given keys ("backup:<id>:<timestamp>"). A key of a current local
// project is refused before anything is deleted. Keys the Worker refuses are
// passed over and then reported together: "ERR_BACKUP_DELETE_FAILED: {n} of {m}
// backups could not be deleted: {key} ({status}), ..."; an unreachable Worker
// stops the deletion with the HTTP client's text.
Status delete_orphan_backups(const std::vector<std::string>& keys);

}  // namespace quorvane::backup
