#include "files/access.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders/folders.hpp"

namespace quorvane::files {
namespace {

std::mutex picked_lock;
std::set<std::filesystem::path>& picked_files() {
  static std::set<std::filesystem::path> files;
  return files;
}

bool has_parent_reference(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// `inner` is `outer` or lies below it; both are real, normal paths.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool within_application_folder(const std::filesystem::path& real) {
  for (auto base : {folders::roaming_dir(), folders::local_dir()}) {
    if (!base) continue;
    std::error_code error;
    auto real_base = std::filesystem::weakly_canonical(*base, error);
    if (!error && is_within(real, real_base)) return true;
  }
  return false;
}

bool is_picked(const std::filesystem::path& real) {
  std::lock_guard guard(picked_lock);
  return picked_files().contains(real);
}

}  // namespace

ErrorText path_not_allowed_text(std::string_view path) {
  return fmt::format("ERR_PATH_NOT_ALLOWED: {}", path);
}

Result<std::filesystem::path> allowed_path(std::string_view text, Access access) {
  std::filesystem::path path(text);
  if (text.empty() || text.find('\0') != std::string_view::npos || !path.is_absolute() ||
      has_parent_reference(path)) {
    return fail(path_not_allowed_text(text));
  }
  std::error_code error;
  auto real = std::filesystem::weakly_canonical(path, error);
  if (error) return fail(path_not_allowed_text(text));
  if (within_application_folder(real)) return real;
  if (access == Access::read && is_picked(real)) return real;
  return fail(path_not_allowed_text(text));
}

void allow_picked_file(const std::filesystem::path& path) {
  std::error_code error;
  auto real = std::filesystem::weakly_canonical(path, error);
  if (error) return;
  std::lock_guard guard(picked_lock);
  picked_files().insert(real);
}

}  // namespace quorvane::files
