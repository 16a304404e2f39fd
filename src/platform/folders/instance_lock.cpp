#include "platform/folders/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "support/error_texts.hpp"

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;

// The holder writes its id right after taking the lock: a start that finds
// the lock taken an instant earlier waits this long for it.
constexpr int holder_read_attempts = 20;
constexpr std::chrono::milliseconds holder_read_pause{25};

pid_t read_holder(const FileDescriptor& lock) {
  for (int attempt = 0; attempt < holder_read_attempts; ++attempt) {
    char text[32] = {};
    const ssize_t count = ::pread(lock.get(), text, sizeof text - 1, 0);
    pid_t holder = 0;
    if (count > 0) std::from_chars(text, text + count, holder);
    if (holder > 0) return holder;
    std::this_thread::sleep_for(holder_read_pause);
  }
  return 0;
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
      return ProfileClaim{.locks = {}, .holder = read_holder(lock)};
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
