/*
 * Sets up the private folders that child tools run and write in, names a log for each run and
 * deletes stale logs. Naming and pruning share one prefix and suffix, so changing either makes
 * pruning pass over logs named the old way. Naming only composes a path and creates no file.
 */
#include "platform/process/tool_places.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"

namespace quorvane::process {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_prefix = "wrangler-";
constexpr std::string_view log_suffix = ".log";

// Takes the base as a Result so that a failed lookup passes straight through to the caller.
Result<fs::path> private_folder(Result<fs::path> base, std::string_view name) {
  if (!base) return base;
  const fs::path folder = *base / name;
  std::error_code error;
  fs::create_directories(folder, error);
  // create_directories leaves an existing folder's mode alone, so the mode is set separately;
  // parents made on the way keep theirs.
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return fail(fmt::format("{}: {}", folder.string(), io_error_text(error)));
  return folder;
}

bool is_tool_log_name(std::string_view name) {
  return name.starts_with(log_prefix) && name.ends_with(log_suffix) &&
         name.size() > log_prefix.size() + log_suffix.size();
}

struct LogEntry {
  fs::path path;
  fs::file_time_type written;
};

std::vector<LogEntry> tool_logs(const fs::path& log_folder) {
  std::vector<LogEntry> logs;
  std::error_code error;
  // A folder that cannot be opened yields an empty list; an error midway ends the walk with the
  // logs found so far.
  for (fs::directory_iterator it(log_folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_tool_log_name(it->path().filename().string())) continue;
    std::error_code ignored;
    // is_regular_file follows links, hence the separate link test.
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    logs.push_back({it->path(), it->last_write_time(ignored)});
  }
  return logs;
}

}  // namespace

Result<ToolPlaces> tool_places() {
  ToolPlaces places;
  QV_TRY_ASSIGN(places.working_folder, private_folder(folders::local_dir(), "tool-work"));
  QV_TRY_ASSIGN(places.log_folder, private_folder(folders::local_dir(), "tool-logs"));
  QV_TRY_ASSIGN(places.npm_cache, private_folder(folders::cache_dir(), "npm"));
  return places;
}

fs::path next_tool_log(const fs::path& log_folder) {
  // Tells apart runs of one process within the same second.
  static std::atomic<unsigned> runs{0};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return log_folder /
         fmt::format("{}{}-{}-{}{}", log_prefix, stamp, ::getpid(), runs++, log_suffix);
}

void prune_tool_logs(const fs::path& log_folder) {
  std::vector<LogEntry> logs = tool_logs(log_folder);
  std::sort(logs.begin(), logs.end(),
            [](const LogEntry& a, const LogEntry& b) { return a.written > b.written; });
  const auto oldest_kept = fs::file_time_type::clock::now() - tool_log_lifetime;
  for (std::size_t index = 0; index < logs.size(); ++index) {
    // A log must pass both tests to stay: the 21st newest goes even if fresh, the 2nd newest goes
    // if eight days old.
    if (index < kept_tool_logs && logs[index].written >= oldest_kept) continue;
    std::error_code ignored;
    fs::remove(logs[index].path, ignored);
  }
}

}  // namespace quorvane::process
