/*
 * Prepares the replacement of an installation and hands the part that must outlive the program to
 * a shell script. update_files derives the paths the functions share, and prepare_update fills
 * that folder in order: empty folder, verified archive, launcher. The caller first takes a
 * process_identity, whose number and start time launcher_script writes into the script for its
 * wait loop, and calls start_launcher only after prepare_update succeeded, since it runs the file
 * written there. The preparation leaves the installation itself alone; the swap happens in the
 * script, once the waited-for process has ended.
 */
#include "updater/release_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/error_texts.hpp"
#include "support/file_io.hpp"

// POSIX leaves this declaration to the program; start_launcher passes it on, so the script sees
// the same variables.
extern char** environ;

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;

// A text as one word of the shell: in single quotes, each quote closed,
// escaped and opened again.
std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    // Inside single quotes the shell expands nothing, so the quote is the one character to treat:
    // it's becomes 'it'\''s', and an empty text becomes '', still one word.
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

// The launcher. It runs with the program's environment, in a session of its
// own, its output appended to the log. The names it fills in come first.
constexpr std::string_view launcher_body = R"script(
program="$prefix/bin/quorvane"
archive="$work/release.tar.gz"
unpacked="$work/unpacked"
previous="$work/previous"
set -u -f
cd /

say() {
  printf '%s [updater] %s\n' "$(date -u '+%Y-%m-%dT%H:%M:%SZ')" "$*"
}

step() {
  say "step: $1"
  if [ -n "${QUORVANE_UPDATE_STEP_HOOK:-}" ]; then "$QUORVANE_UPDATE_STEP_HOOK" "$1"; fi
}

# Whether process $1 runs (a zombie has ended); with $2, only when it started
# at that time, so that another process given the same number later is not
# taken for it.
runs() {
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  wanted=${2:-}
  set -- ${stat##*") "}
  case $1 in Z | X | x) return 1 ;; esac
  [ -z "$wanted" ] || [ "${20}" = "$wanted" ]
}

# Starts the installed program and waits until it showed its window: true
# then, or when it still runs after two minutes; false when it ended first.
start_program() {
  offset=$(wc -c <"$log" 2>/dev/null || echo 0)
  QUORVANE_REPORT_READY=1 "$program" </dev/null >>"$log" 2>&1 &
  child=$!
  say "started $program (pid $child)"
  tries=0
  while [ "$tries" -lt 600 ]; do
    if tail -c "+$((offset + 1))" "$log" | grep -q '^\[startup\] page ready'; then
      say "the program runs (pid $child)"
      return 0
    fi
    if ! runs "$child"; then
      wait "$child"
      say "the program ended with status $? before it showed its window"
      return 1
    fi
    sleep 0.2
    tries=$((tries + 1))
  done
  say "the program runs (pid $child) but did not report its window yet"
  return 0
}

# The installation at $prefix stays as it is: start it again and go.
keep_installed() {
  say "the installation stays as it was: $1"
  start_program
  rm -rf "$work"
  exit 1
}

step wait
say "waiting for the program (pid $pid) to end"
while runs "$pid" "$started"; do sleep 0.2; done

step unpack
rm -rf "$unpacked" "$previous"
mkdir -m 700 "$unpacked" || keep_installed "no folder for the new installation in $work"
tar -xzf "$archive" -C "$unpacked" --no-same-owner ||
  keep_installed "the release archive cannot be unpacked"

step check
answer=$(timeout 60 "$unpacked/bin/quorvane" --version </dev/null 2>&1)
case $answer in
  "quorvane "*) say "the new program answers: $answer" ;;
  *) keep_installed "the new program does not start (--version answered: $answer)" ;;
esac
chmod 755 "$unpacked"

step swap
"$program" --exchange-folders "$prefix" "$unpacked" ||
  keep_installed "the new installation cannot be put in place"
step swapped
mv "$unpacked" "$previous"

step start
if start_program; then
  step clean
  say "the new release is installed; the previous installation is removed"
  rm -rf "$work"
  exit 0
fi

say "the new release does not run: the previous installation is put back"
if "$previous/bin/quorvane" --exchange-folders "$prefix" "$previous"; then
  start_program
  rm -rf "$work"
else
  say "the previous installation cannot be put back; it is kept in $previous"
fi
exit 1
)script";

// Creates the work folder anew and checks that its file system exchanges
// folders in one step: without that, no swap could keep the installation whole.
Status fresh_work_folder(const UpdateFiles& files) {
  std::error_code error;
  // A missing folder is no error for remove_all; the mkdir after it fails if the path exists
  // again, so the folder is new and open to this user only.
  fs::remove_all(files.work, error);
  if (error) return fail(io_error_text(error));
  if (::mkdir(files.work.c_str(), 0700) != 0) return fail(last_os_error_text());
  const fs::path first = files.work / "probe-1";
  const fs::path second = files.work / "probe-2";
  if (::mkdir(first.c_str(), 0700) != 0 || ::mkdir(second.c_str(), 0700) != 0)
    return fail(last_os_error_text());
  // An exchange needs both paths to exist, hence two probes. Trying it here finds an unsupported
  // file system before the download and before the program exits.
  if (auto exchanged = exchange_paths(first, second); !exchanged) {
    return fail(fmt::format(
        "ERR_UPDATER_UNSUPPORTED: the file system of {} cannot exchange folders, so the "
        "installation could not be replaced safely ({})",
        files.work.parent_path().string(), exchanged.error()));
  }
  // Failures are ignored: a probe left behind goes with the work folder.
  fs::remove(first, error);
  fs::remove(second, error);
  return {};
}

Status write_launcher(const UpdateFiles& files, std::string_view script) {
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a symbolic link, already has this
  // name, so an existing file is never written to.
  FileDescriptor file(
      ::open(files.launcher.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!file.is_open()) return fail(last_os_error_text());
  QV_TRY(write_all(file.get(), script));
  // The close's result is the function's, so an error that shows up only then still fails the
  // update.
  return file.close();
}

// Ties the two spawn structures to a scope, so that each return from start_launcher destroys them.
// Copying is deleted because two owners would destroy the same structures twice.
class SpawnActions {
 public:
  SpawnActions() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

// For the prefix /opt/app the work folder is /opt/.app.update: a sibling, as an exchange needs
// both folders on one file system.
UpdateFiles update_files(const Installation& installation) {
  const fs::path work = installation.prefix.parent_path() /
                        ("." + installation.prefix.filename().string() + ".update");
  return {.work = work,
          .archive = work / "release.tar.gz",
          .launcher = work / "launcher.sh",
          .unpacked = work / "unpacked",
          .previous = work / "previous"};
}

Result<ProcessIdentity> process_identity(pid_t pid) {
  QV_TRY_ASSIGN(const std::string stat, read_whole_file(fmt::format("/proc/{}/stat", pid)));
  // The name in parentheses may hold blanks; the fields after it do not.
  std::size_t at = stat.rfind(") ");
  // The search runs from the end because a name may itself contain a parenthesis and a blank: in
  // "12 (a) b) S 1" the last match leaves "S 1".
  if (at == std::string::npos) return fail("unreadable process status of " + std::to_string(pid));
  at += 2;
  // The start time is the 22nd field; the state after the name is the 3rd.
  for (int field = 3; field < 22; ++field) {
    // Each round moves one field on: the 19 rounds for fields 3 to 21 leave "at" on the first
    // character of field 22.
    at = stat.find(' ', at);
    if (at == std::string::npos) return fail("unreadable process status");
    ++at;
  }
  const std::size_t end = stat.find(' ', at);
  // The start time stays text, as the script compares it as text with its own reading of the
  // field.
  return ProcessIdentity{.pid = pid, .start_time = stat.substr(at, end - at)};
}

// The script changes to / before it uses these paths, so they have to be absolute.
std::string launcher_script(const Installation& installation, const UpdateFiles& files,
                            const ProcessIdentity& waited_for, const fs::path& log) {
  // launcher_body goes in as an argument, not as part of the format string, so fmt leaves the
  // shell's braces alone.
  return fmt::format(
      "#!/bin/sh\n"
      "# Written by quorvane's updater: installs the release beside it once the\n"
      "# program ended, then starts it. It removes itself.\n"
      "prefix={}\nwork={}\nlog={}\npid={}\nstarted={}\n{}",
      shell_word(installation.prefix.string()), shell_word(files.work.string()),
      shell_word(log.string()), waited_for.pid, shell_word(waited_for.start_time), launcher_body);
}

Result<UpdateFiles> prepare_update(const Installation& installation, std::string_view download_url,
                                   const ProcessIdentity& waited_for, const fs::path& log,
                                   const DownloadLimits& limits) {
  const UpdateFiles files = update_files(installation);
  // The lambda gives QV_TRY something to return from, so that a failure of any step passes through
  // the one cleanup below. The folder comes first because the download needs a path that does not
  // exist yet.
  auto prepared = [&]() -> Status {
    QV_TRY(fresh_work_folder(files));
    QV_TRY(download_verified_file(download_url, files.archive, limits));
    return write_launcher(files, launcher_script(installation, files, waited_for, log));
  }();
  if (!prepared) {
    // The removal's own error is dropped, so the caller gets the reason the update failed.
    std::error_code ignored;
    fs::remove_all(files.work, ignored);
    return fail(prepared.error());
  }
  return files;
}

Result<pid_t> start_launcher(const UpdateFiles& files, const fs::path& log) {
  SpawnActions spawn;
  // The child carries these actions out in the order added: descriptor 2 can copy 1 only once 1 is
  // the log.
  posix_spawn_file_actions_addopen(spawn.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(spawn.actions(), 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(spawn.actions(), 1, 2);
  posix_spawn_file_actions_addclosefrom_np(spawn.actions(), 3);
  posix_spawnattr_setflags(spawn.attributes(), POSIX_SPAWN_SETSID);
  const std::string shell = "/bin/sh";
  const std::string script = files.launcher.string();
  char* arguments[] = {const_cast<char*>(shell.c_str()), const_cast<char*>(script.c_str()),
                       nullptr};
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, shell.c_str(), spawn.actions(), spawn.attributes(), arguments, environ);
  // posix_spawn returns the error number instead of setting errno.
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

Status exchange_paths(const fs::path& first, const fs::path& second) {
  // Both paths must exist; if either is missing the call fails and nothing moves.
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(last_os_error_text());
  }
  return {};
}

}  // namespace quorvane::updater
