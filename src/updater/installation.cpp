#include "updater/installation.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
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

// What the project's install rules write into a prefix: these files, and
// these folders whole (the pinned wrangler, the documents). Anything else
// belongs to another program, and the updater replaces the whole prefix.
constexpr std::array<std::string_view, 6> installed_files = {
    "bin/quorvane",
    "share/applications/com.quorvane.app.desktop",
    "share/icons/hicolor/scalable/apps/com.quorvane.app.svg",
    "share/metainfo/com.quorvane.app.metainfo.xml",
    "share/man/man1/quorvane.1.gz",
    // Installed by earlier releases into every prefix; now the Debian package's only.
    "share/lintian/overrides/quorvane",
};
constexpr std::array<std::string_view, 2> installed_folders = {"lib/quorvane",
                                                               "share/doc/quorvane"};

bool is_within(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Whether `path` (relative to the prefix) is one of the installed files or
// folders, or a folder on the way to one.
bool is_installed_path(std::string_view path, bool folder) {
  const auto leads_to = [&](std::string_view installed) {
    return installed == path || (folder && is_within(installed, path));
  };
  return std::ranges::any_of(installed_files, leads_to) ||
         std::ranges::any_of(installed_folders, leads_to);
}

// A prefix the program may swap whole: what an installation of it holds, and
// nothing of other programs. Only the folders it owns whole are not entered.
bool is_own_prefix(const fs::path& prefix) {
  std::error_code error;
  fs::recursive_directory_iterator entry(prefix, error), end;
  for (; !error && entry != end; entry.increment(error)) {
    const std::string path = entry->path().lexically_relative(prefix).string();
    const bool folder = entry->is_directory(error) && !entry->is_symlink(error);
    if (!is_installed_path(path, folder)) return false;
    if (std::ranges::find(installed_folders, path) != installed_folders.end())
      entry.disable_recursion_pending();
  }
  return !error;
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
