#include "files/access.hpp"

#include <system_error>

#include <fmt/format.h>

#include "files/chosen_files.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::files {
namespace {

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

}  // namespace

bool within_application_folder(const std::filesystem::path& real) {
  for (auto base : {folders::roaming_dir(), folders::local_dir()}) {
    if (!base) continue;
    std::error_code error;
    auto real_base = std::filesystem::weakly_canonical(*base, error);
    if (!error && is_within(real, real_base)) return true;
  }
  return false;
}

bool is_reachable(const std::filesystem::path& real, Access access) {
  if (within_application_folder(real)) return true;
  return access == Access::read && is_chosen_file(real);
}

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
  if (is_reachable(real, access)) return real;
  return fail(path_not_allowed_text(text));
}

}  // namespace quorvane::files
