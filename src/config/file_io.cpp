#include "config/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include <fmt/format.h>

namespace quorvane::config {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a failing close is seen; answers 0 or an errno value.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be opened or flushed
// leaves the file written, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);
  return path.parent_path() / name;
}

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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error_text(errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(text)) return fail(std::string(invalid_utf8_text));
  return std::optional<std::string>(std::move(text));
}

Status write_atomically(const std::filesystem::path& path, std::string_view text) {
  auto temporary = temporary_sibling(path);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_error_text(errno));
  auto discard = [&](int code) {
    ::unlink(temporary.c_str());
    return fail(os_error_text(code));
  };
  if (auto written = write_all(fd.get(), text); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (int code = fd.close(); code != 0) return discard(code);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);
  sync_folder(path.parent_path());
  return {};
}

std::mutex& file_lock(const std::filesystem::path& path) {
  static std::mutex table_lock;
  // Node-based: the mutexes never move once made.
  static std::map<std::string, std::mutex> locks;
  std::error_code ignored;
  auto key = std::filesystem::absolute(path, ignored).lexically_normal().string();
  std::lock_guard guard(table_lock);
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
  return target;
}

}  // namespace quorvane::config
