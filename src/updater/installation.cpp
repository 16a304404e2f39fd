#include "updater/installation.hpp"

#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "support/error_texts.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// Whether every entry of `folder` is one of `allowed` (a missing folder has none).
bool holds_only(const fs::path& folder, std::initializer_list<std::string_view> allowed) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
  }
  return !error || error == std::errc::no_such_file_or_directory;
}

// A prefix the program may swap whole: what an installation of it holds, and
// nothing of other programs.
bool is_own_prefix(const fs::path& prefix) {
  return holds_only(prefix, {"bin", "lib", "share"}) && holds_only(prefix / "bin", {"quorvane"}) &&
         holds_only(prefix / "lib", {"quorvane"}) &&
         holds_only(prefix / "share", {"applications", "icons", "metainfo", "man", "doc"}) &&
         holds_only(prefix / "share" / "applications", {"com.quorvane.app.desktop"});
}

bool writable(const fs::path& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

Result<Installation> installation_of(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  if (executable.filename() != program_name || bin.filename() != "bin") {
    return fail(std::string(not_installed_text));
  }
  const fs::path prefix = bin.parent_path();
  if (!is_folder(prefix / "lib" / "quorvane")) return fail(std::string(not_installed_text));
  return Installation{.prefix = prefix, .program = executable};
}

Status check_replaceable(const Installation& installation) {
  const fs::path& prefix = installation.prefix;
  std::error_code ignored;
  if (prefix == "/usr" || fs::exists(prefix / package_manager_marker, ignored)) {
    return fail(
        fmt::format("{}: install the new release with it (for example apt)", package_managed_text));
  }
  if (!is_own_prefix(prefix)) {
    return fail(fmt::format(
        "ERR_UPDATER_SHARED_PREFIX: {} holds other programs too, and the updater replaces the "
        "whole folder: install quorvane into a folder of its own (for example "
        "~/.local/opt/quorvane) to let it update itself",
        prefix.string()));
  }
  if (!writable(prefix) || !writable(prefix.parent_path())) {
    return fail(fmt::format("{}: {} cannot be changed by this user", package_managed_text,
                            prefix.string()));
  }
  return {};
}

}  // namespace quorvane::updater
