#include "platform/folders/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "support/error_texts.hpp"

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;

// The process the kernel records as holding the exclusive flock on the file
// open as `lock` (/proc/locks, "1: FLOCK  ADVISORY  WRITE 6686 fe:00:10953249 0
// EOF"); 0 when none is recorded. The kernel's record, not the file's text:
// the text may still be an earlier run's id, or anything someone wrote there.
pid_t recorded_holder(const FileDescriptor& lock) {
  struct stat file {};
  if (::fstat(lock.get(), &file) != 0) return 0;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, device;
    pid_t pid = 0;
    // A waiting request reads "1: -> FLOCK ..." and falls out here.
    if (!(words >> number >> kind >> mode >> access >> pid >> device)) continue;
    if (kind != "FLOCK" || access != "WRITE") continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3)
      continue;
    if (major_number == major(file.st_dev) && minor_number == minor(file.st_dev) &&
        inode == file.st_ino)
      return pid;
  }
  return 0;
}

// The file name of the program `pid` runs, without the " (deleted)" an
// update that replaced it adds.
std::string program_file_name(const std::string& pid) {
  std::error_code error;
  std::string target = fs::read_symlink("/proc/" + pid + "/exe", error).string();
  if (error) return {};
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return fs::path(target).filename().string();
}

// Whether `pid` runs as this user (its real user id).
bool runs_as_this_user(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    uid_t real = 0;
    return static_cast<bool>(ids >> real) && real == ::getuid();
  }
  return false;
}

// Whether `pid` is this user's copy of this program: the only process the
// come-forward signal may reach, since its default action ends any other.
bool is_this_users_program(pid_t pid) {
  if (pid <= 0 || !runs_as_this_user(pid)) return false;
  const std::string name = program_file_name(std::to_string(pid));
  return !name.empty() && name == program_file_name("self");
}

Status record_holder(const FileDescriptor& lock) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock.get(), 0) != 0) return fail(last_os_error_text());
  if (::pwrite(lock.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return fail(last_os_error_text());
  return {};
}

}  // namespace

Result<ProfileClaim> claim_profile(const std::vector<fs::path>& folders) {
  ProfileClaim claim;
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(io_error_text(error));
    const fs::path path = folder / instance_lock_file_name;
    FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.is_open()) return fail(last_os_error_text());
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return fail(last_os_error_text());
      const pid_t holder = recorded_holder(lock);
      return ProfileClaim{.locks = {}, .holder = is_this_users_program(holder) ? holder : 0};
    }
    QV_TRY(record_holder(lock));
    claim.locks.push_back(std::move(lock));
  }
  return claim;
}

bool ask_to_come_forward(pid_t holder) {
  return holder > 0 && ::kill(holder, come_forward_signal) == 0;
}

}  // namespace quorvane::folders
