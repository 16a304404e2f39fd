#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>

#include <fmt/format.h>

#include "support/error_texts.hpp"

namespace quorvane {
namespace {

// Makes the rename itself durable; a folder that cannot be opened or flushed
// leaves the file written, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) ::fsync(fd.get());
}

// Unique per call, as two writers in this process may replace one file at once.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);
  return path.parent_path() / name;
}

// Opened without blocking: a FIFO with no writer would otherwise hold the
// caller (often the interface thread) until one appears.
// Fails with the errno value of a failed open, so that callers can tell absence.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, struct stat& status,
                                         int& open_error) {
  open_error = 0;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) {
    open_error = errno;
    return fail(os_error_text(open_error));
  }
  if (::fstat(fd.get(), &status) != 0) return fail(last_os_error_text());
  if (S_ISDIR(status.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return fail(os_error_text(EINVAL));
  return fd;
}

template <class Bytes>
Result<Bytes> read_whole(const std::filesystem::path& path, int& open_error) {
  struct stat status {};
  QV_TRY_ASSIGN(const FileDescriptor fd, open_regular_file(path, status, open_error));
  Bytes bytes;
  // The size is a hint only: the file may grow or shrink while it is read.
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    QV_TRY_ASSIGN(const std::size_t count, read_some(fd.get(), buffer, sizeof buffer));
    if (count == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

void FileDescriptor::reset() noexcept {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

Status FileDescriptor::close() {
  assert(is_open() && "closing a descriptor that is not open");
  const int descriptor = std::exchange(descriptor_, -1);
  if (::close(descriptor) != 0) return fail(last_os_error_text());
  return {};
}

Status write_all(int descriptor, std::string_view bytes) {
  assert(descriptor >= 0);
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> read_some(int descriptor, void* data, std::size_t size) {
  assert(descriptor >= 0);
  for (;;) {
    const ssize_t count = ::read(descriptor, data, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int open_error = 0;
  return read_whole<std::string>(path, open_error);
}

Result<std::vector<std::uint8_t>> read_whole_file_bytes(const std::filesystem::path& path) {
  int open_error = 0;
  return read_whole<std::vector<std::uint8_t>>(path, open_error);
}

Result<std::optional<std::string>> read_whole_file_if_present(const std::filesystem::path& path) {
  int open_error = 0;
  auto text = read_whole<std::string>(path, open_error);
  if (text) return std::optional<std::string>(std::move(*text));
  if (open_error == ENOENT) return std::optional<std::string>();
  return fail(std::move(text).error());
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                        FinalLink final_link) {
  const int link_flag = final_link == FinalLink::refuse ? O_NOFOLLOW : 0;
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | link_flag, 0666));
  if (!fd.is_open()) return fail(last_os_error_text());
  QV_TRY(write_all(fd.get(), bytes));
  return fd.close();
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto temporary = temporary_sibling(path);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.is_open()) return fail(last_os_error_text());
  auto written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(last_os_error_text());
  if (written) written = fd.close();
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    written = fail(last_os_error_text());
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  sync_folder(path.parent_path());
  return {};
}

Status sync_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open() || ::fsync(fd.get()) != 0) return fail(last_os_error_text());
  return {};
}

Status sync_parent_folder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open() || ::fsync(fd.get()) != 0) return fail(last_os_error_text());
  return {};
}

Status replace_file_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  QV_TRY(sync_file(from));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return sync_parent_folder(to);
}

}  // namespace quorvane
