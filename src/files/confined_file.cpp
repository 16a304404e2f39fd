#include "files/confined_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "support/error_texts.hpp"
#include "support/large_blocks.hpp"

namespace quorvane::files {
namespace {

namespace fs = std::filesystem;

ErrorText refusal(const fs::path& path) {
  return path_not_allowed_text(path.string());
}

bool is_plain_name(const fs::path& name) {
  return !name.empty() && name != "." && name != "..";
}

// Judges the entry itself (a link is not followed) before anything opens it.
Status check_entry(const FileDescriptor& folder, const fs::path& name, const fs::path& path,
                   Access access) {
  struct stat entry {};
  if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && access == Access::write) return {};
    return fail(last_os_error_text());
  }
  if (S_ISDIR(entry.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(entry.st_mode)) return fail(refusal(path));
  return {};
}

int open_flags(Access access) {
  const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  return access == Access::read ? O_RDONLY | common : O_WRONLY | O_CREAT | O_TRUNC | common;
}

}  // namespace

Result<fs::path> real_location(int descriptor) {
  std::array<char, 4096> buffer{};
  const auto link = fmt::format("/proc/self/fd/{}", descriptor);
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (length < 0) return fail(last_os_error_text());
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

namespace {

// The folder of `path`, opened with `folder_flags` and judged by its real
// location, once its entry for the final name was judged too.
Result<FileDescriptor> open_judged_folder(const fs::path& path, Access access, Reach reach,
                                          int folder_flags) {
  const fs::path name = path.filename();
  if (!path.is_absolute() || !is_plain_name(name)) return fail(refusal(path));
  FileDescriptor folder(::open(path.parent_path().c_str(), folder_flags | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return fail(last_os_error_text());
  if (reach == Reach::application_folders) {
    QV_TRY_ASSIGN(const fs::path real_folder, real_location(folder.get()));
    if (!is_reachable(real_folder / name, access)) return fail(refusal(path));
  }
  QV_TRY(check_entry(folder, name, path, access));
  return folder;
}

}  // namespace

Result<FileDescriptor> open_confined(const fs::path& path, Access access, Reach reach) {
  QV_TRY_ASSIGN(const FileDescriptor folder, open_judged_folder(path, access, reach, O_PATH));
  const fs::path name = path.filename();
  FileDescriptor file(::openat(folder.get(), name.c_str(), open_flags(access), 0666));
  if (!file.is_open()) {
    // ELOOP: the name became a link; ENXIO: a FIFO without a reader.
    if (errno == ELOOP || errno == ENXIO) return fail(refusal(path));
    return fail(last_os_error_text());
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(last_os_error_text());
  if (!S_ISREG(opened.st_mode)) return fail(refusal(path));
  return file;
}

// The size the file has when opened is read straight into place (a photo of
// megabytes on huge pages, see prefer_huge_pages) rather than through a
// buffer and copied; what it grows by after that is read a buffer at a time.
Status read_all(const FileDescriptor& file, std::vector<std::uint8_t>& bytes) {
  struct stat opened {};
  if (::fstat(file.get(), &opened) == 0 && opened.st_size > 0) {
    const std::size_t start = bytes.size();
    const auto expected = static_cast<std::size_t>(opened.st_size);
    if (bytes.capacity() - start < expected) {
      bytes.reserve(start + expected);
      prefer_huge_pages(bytes.data() + start, expected);
    }
    bytes.resize(start + expected);
    std::size_t filled = 0;
    while (filled < expected) {
      auto got = read_some(file.get(), bytes.data() + start + filled, expected - filled);
      if (!got || *got == 0) bytes.resize(start + filled);
      if (!got) return fail(got.error());
      if (*got == 0) return {};
      filled += *got;
    }
  }
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    QV_TRY_ASSIGN(const std::size_t got, read_some(file.get(), buffer.data(), buffer.size()));
    if (got == 0) return {};
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
}

Result<std::vector<std::uint8_t>> read_confined(const fs::path& path, Reach reach) {
  QV_TRY_ASSIGN(const FileDescriptor file, open_confined(path, Access::read, reach));
  std::vector<std::uint8_t> bytes;
  QV_TRY(read_all(file, bytes));
  return bytes;
}

Status write_confined(const fs::path& path, std::span<const std::uint8_t> bytes, Reach reach) {
  QV_TRY_ASSIGN(FileDescriptor file, open_confined(path, Access::write, reach));
  QV_TRY(write_all(file.get(),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return file.close();
}

Status write_confined_durably(const fs::path& path, std::span<const std::uint8_t> bytes,
                              Reach reach) {
  // Not O_PATH: the folder is flushed through this descriptor after the rename.
  QV_TRY_ASSIGN(FileDescriptor folder, open_judged_folder(path, Access::write, reach, O_RDONLY));
  QV_TRY_ASSIGN(DurableFile file, DurableFile::create_in(std::move(folder), path));
  QV_TRY(file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return file.commit();
}

Status write_confined(const fs::path& path, std::string_view text, Reach reach) {
  return write_confined(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), reach);
}

}  // namespace quorvane::files
