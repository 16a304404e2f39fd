#pragma once
// Replacing an installation with a downloaded release once the program ended.
//
// The program downloads and checks the release archive, writes a launcher
// script and starts it detached; then it exits. The launcher waits for that
// process to end, unpacks the archive beside the installation, checks that
// the program in it starts (`--version`), exchanges the two folders in one
// atomic rename, starts the program again and removes the previous
// installation, the archive and itself. Every file of one update lies in a
// work folder beside the installation, so that an interrupted update leaves
// the installation's path holding either the old or the new installation,
// whole, and nothing else to clean than that folder.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "updater/installation.hpp"
#include "updater/installer_download.hpp"

namespace quorvane::updater {

// Set by tests to a program the launcher runs with each step's name before
// the step: it may end the launcher there.
inline constexpr std::string_view step_hook_variable = "QUORVANE_UPDATE_STEP_HOOK";

// The files of one update, in `<parent>/.<prefix name>.update/`.
struct UpdateFiles {
  std::filesystem::path work;
  std::filesystem::path archive;   // the downloaded release, byte for byte
  std::filesystem::path launcher;  // the script that installs it
  std::filesystem::path unpacked;  // the new installation until the exchange
  std::filesystem::path previous;  // the old installation after it
};
UpdateFiles update_files(const Installation& installation);

// A process and the time it started (clock ticks after boot, from
// /proc/<pid>/stat), so that a later process given the same number is not
// taken for it.
struct ProcessIdentity {
  pid_t pid = 0;
  std::string start_time;
};
Result<ProcessIdentity> process_identity(pid_t pid);

// The launcher's text for this installation, waiting for `waited_for` and
// writing its lines to `log`.
std::string launcher_script(const Installation& installation, const UpdateFiles& files,
                            const ProcessIdentity& waited_for, const std::filesystem::path& log);

// Everything before the program exits: a fresh work folder (removing what an
// interrupted update left there), the release downloaded into it and its
// signature checked before anything reads it, and the launcher written.
// Fails with the download's or the check's text (the work folder is then
// removed), or with the file system's text.
Result<UpdateFiles> prepare_update(const Installation& installation, std::string_view download_url,
                                   const ProcessIdentity& waited_for,
                                   const std::filesystem::path& log,
                                   const DownloadLimits& limits = {});

// Starts the launcher in a session of its own, without a terminal, its
// output appended to `log` and no descriptor of this process inherited (a
// lock held open by the program must end with it). Answers its process id.
Result<pid_t> start_launcher(const UpdateFiles& files, const std::filesystem::path& log);

// Exchanges two folders (or files) in one step: each path then names what the
// other named. Fails with the file system's text, for example where the file
// system cannot exchange.
Status exchange_paths(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace quorvane::updater
