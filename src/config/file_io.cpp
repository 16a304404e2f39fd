/*
 * Reads configuration text, hands out the per-file locks and moves unusable files out of the way.
 * The two readers differ in what they forgive: the strict one reports invalid UTF-8 as a failure,
 * and the lenient one calls it and turns that failure, like a folder at the path, into no text.
 */
#include "config/file_io.hpp"

#include <cerrno>
#include <ctime>
#include <map>

#include <fmt/format.h>

namespace quorvane::config {
namespace {

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
  return buffer;
}

}  // namespace

Result<std::optional<std::string>> read_text_if_present(const std::filesystem::path& path) {
  QV_TRY_ASSIGN(auto text, read_whole_file_if_present(path));
  if (text && !is_valid_utf8(*text)) return fail(std::string(invalid_utf8_text));
  return text;
}

Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::optional<std::string>();
  auto text = read_text_if_present(path);
  // The failure is told apart by its text, so both readers must keep using the same constant.
  if (!text && text.error() == invalid_utf8_text) return std::optional<std::string>();
  return text;
}

std::mutex& file_lock(const std::filesystem::path& path) {
  static std::mutex table_lock;
  // Node-based: the mutexes never move once made.
  static std::map<std::string, std::mutex> locks;
  std::error_code ignored;
  // Different spellings must meet at one key: `a/../config.json` and `config.json` give the same
  // absolute path. Symbolic links are not resolved.
  auto key = std::filesystem::absolute(path, ignored).lexically_normal().string();
  std::lock_guard guard(table_lock);
  // The first call for a path creates its mutex. The table lock covers this lookup alone; the
  // caller locks the returned mutex.
  return locks[key];
}

Result<std::filesystem::path> keep_corrupt_aside(const std::filesystem::path& path) {
  auto stem = path.filename().string() + ".corrupt-" + utc_stamp();
  auto target = path.parent_path() / stem;
  // Two in one second must not overwrite each other.
  for (int n = 1; std::filesystem::exists(target); ++n) {
    target = path.parent_path() / fmt::format("{}-{}", stem, n);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
  fmt::print(stderr, "[config] {} could not be read; kept as {}, defaults replace it\n",
             path.string(), target.filename().string());
  return target;
}

}  // namespace quorvane::config
