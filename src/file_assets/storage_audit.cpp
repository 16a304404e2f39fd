#include "file_assets/storage_audit.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "files/summaries.hpp"
#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secrets/secrets.hpp"
#include "storage/connection.hpp"
#include "storage/databases.hpp"
#include "storage/deployed_comparison.hpp"
#include "support/utf8.hpp"

namespace quorvane::file_assets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view project_folder_prefix = "blog_";
constexpr std::chrono::seconds worker_timeout{3};

bool can_report_on(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string_view strip_repeated_prefix(std::string_view name, std::string_view prefix) {
  while (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return name;
}

struct FileTotal {
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;
};

FileTotal deployed_copies(const fs::path& backups_folder) {
  FileTotal total;
  std::error_code error;
  fs::directory_iterator entries(backups_folder, error);
  if (error) return total;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(storage::deployed_copy_prefix)) continue;
    const auto size = it->file_size(entry_error);
    if (entry_error) continue;
    ++total.count;
    total.bytes += size;
  }
  return total;
}

std::optional<std::int64_t> read_project_id(const fs::path& database) {
  auto db = storage::Connection::open(database, storage::OpenMode::read_write);
  if (!db) return std::nullopt;
  auto select = db->prepare("SELECT project_id FROM projects LIMIT 1");
  if (!select) return std::nullopt;
  auto has_row = select->step();
  if (!has_row || !*has_row || select->column_type(0) != SQLITE_INTEGER) return std::nullopt;
  return select->column_int64(0);
}

std::uint32_t cloud_backup_count(std::string_view project_name, const fs::path& database,
                                 const WorkerAccess& access) {
  if (!can_report_on(database)) return 0;
  const auto project_id = read_project_id(database);
  if (!project_id) return 0;
  const std::string subdomain = access.subdomain ? access.subdomain() : std::string();
  const auto token = access.token ? access.token(project_name) : std::nullopt;
  if (subdomain.empty() || !token) return 0;
  return count_cloud_backups(project_name, subdomain, *token, *project_id);
}

records::StorageSummary audit_project(const fs::path& folder, std::string name,
                                      const WorkerAccess& access) {
  records::StorageSummary line;
  line.name = std::move(name);

  const fs::path database = folder / storage::project_database_file;
  line.db_exists = can_report_on(database);
  std::uint64_t database_bytes = 0;
  if (line.db_exists) {
    std::error_code error;
    const auto size = fs::file_size(database, error);
    if (!error) database_bytes = size;
  }

  const FileTotal copies = deployed_copies(folder / "backups");
  line.backup_count = copies.count;

  files::DirSize media;
  const fs::path media_folder = folder / "assets" / "media";
  if (can_report_on(media_folder)) media = files::dir_size(media_folder);
  line.media_count = media.files;

  line.total_size_bytes = files::dir_size(folder).bytes;
  line.kv_backup_count = cloud_backup_count(line.name, database, access);

  line.db_size_formatted = size_text(database_bytes);
  line.backup_size_formatted = size_text(copies.bytes);
  line.media_size_formatted = size_text(media.bytes);
  line.total_size_formatted = size_text(line.total_size_bytes);
  return line;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kibibyte = 1024;
  constexpr std::uint64_t mebibyte = kibibyte * 1024;
  constexpr std::uint64_t gibibyte = mebibyte * 1024;
  const double value = static_cast<double>(bytes);
  // fmt rounds the shortest exact decimal of the double, halves to even.
  if (bytes < kibibyte) return fmt::format("{} B", bytes);
  if (bytes < mebibyte) return fmt::format("{:.1f} KB", std::ldexp(value, -10));
  if (bytes < gibibyte) return fmt::format("{:.2f} MB", std::ldexp(value, -20));
  return fmt::format("{:.2f} GB", std::ldexp(value, -30));
}

WorkerAccess stored_worker_access() {
  return {
      .token = [](std::string_view project) -> std::optional<std::string> {
        auto token = secrets::load_project_api_token_api(project);
        if (!token) return std::nullopt;
        return *token;
      },
      .subdomain = [] { return config::load_account_config().subdomain.value_or(""); },
  };
}

std::uint32_t count_cloud_backups(std::string_view project_name, std::string_view subdomain,
                                  std::string_view token, std::int64_t project_id) {
  // Both names become part of a host name: only well-formed ones may.
  if (!folders::is_valid_project_name(project_name) || !http::is_host_label(subdomain)) return 0;
  http::HttpClient client(http::ClientOptions{.total_timeout = worker_timeout});
  http::HttpRequest request;
  request.url = fmt::format("{}/api/backup?project_id={}",
                            http::worker_origin(project_name, subdomain), project_id);
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return 0;
  auto list = json::parse(response->body);
  if (!list || !list->is_array()) return 0;
  const auto& items = list->as_array();
  if (!std::all_of(items.begin(), items.end(),
                   [](const json::Value& item) { return item.is_string(); })) {
    return 0;
  }
  return static_cast<std::uint32_t>(items.size());
}

std::vector<records::StorageSummary> audit_local_storage(const fs::path& account_folder,
                                                         const WorkerAccess& access) {
  std::vector<records::StorageSummary> lines;
  std::error_code error;
  fs::directory_iterator entries(account_folder, error);
  if (error) return lines;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (!it->is_directory(entry_error) || entry_error) continue;
    const std::string folder_name = it->path().filename().string();
    if (!is_valid_utf8(folder_name) || !folder_name.starts_with(project_folder_prefix)) continue;
    const std::string_view project = strip_repeated_prefix(folder_name, project_folder_prefix);
    if (project.empty() || project == "demo_page") continue;
    lines.push_back(audit_project(it->path(), std::string(project), access));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& left, const auto& right) {
    return left.total_size_bytes > right.total_size_bytes;
  });
  return lines;
}

}  // namespace quorvane::file_assets
