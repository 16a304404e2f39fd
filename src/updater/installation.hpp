#pragma once
// The installation the running program belongs to, and whether the program
// may replace it by itself.
//
// An installation is the folder tree `cmake --install` or a release archive
// makes: <prefix>/bin/quorvane, <prefix>/lib/quorvane/ (the pinned wrangler)
// and <prefix>/share/ (desktop entry, icon, metainfo, manual page). The
// updater swaps the whole prefix for a new one, so the prefix must hold this
// program and nothing else.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::updater {

inline constexpr std::string_view program_name = "quorvane";

// Present in an installation that the system's package manager made (the
// Debian package carries it); such an installation is never replaced by the
// program itself.
inline constexpr std::string_view package_manager_marker = "lib/quorvane/package-manager";

inline constexpr std::string_view not_installed_text =
    "ERR_UPDATER_NOT_INSTALLED: this program does not run from an installation "
    "(<prefix>/bin/quorvane with <prefix>/lib/quorvane beside it), so there is nothing to "
    "replace";
inline constexpr std::string_view package_managed_text =
    "This installation is updated by its package manager, not by the program itself";

struct Installation {
  std::filesystem::path prefix;   // holds bin/quorvane
  std::filesystem::path program;  // prefix/bin/quorvane
};

// The installation `executable` (a resolved path) belongs to, or
// not_installed_text when it does not lie in one (a build tree).
Result<Installation> installation_of(const std::filesystem::path& executable);

// Succeeds when the program may replace the installation: it lies outside the
// package manager's /usr, carries no package-manager marker, holds this
// program only (never a shared prefix such as ~/.local or /usr/local), and
// the prefix and its parent folder can be written by this user. Fails with
// package_managed_text and the reason, or with the shared-prefix text.
Status check_replaceable(const Installation& installation);

}  // namespace quorvane::updater
