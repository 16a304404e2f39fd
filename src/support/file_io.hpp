#pragma once
// The file routines every area shares: a descriptor that closes itself, whole-file
// reads and crash-safe whole-file writes. Failures are the file system's display
// text (`os_error_text`, "No such file or directory (os error 2)").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace quorvane {

// Owns one open file descriptor and closes it when it goes; -1 is "none".
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return descriptor_; }
  bool is_open() const { return descriptor_ >= 0; }
  // Closes now (when open), ignoring a failure: for reading ends and error paths.
  void reset() noexcept;
  // Closes now so that a delayed write failure (a full disk on NFS) is seen;
  // fails with the file system's text. The descriptor is gone either way.
  Status close();

 private:
  int descriptor_ = -1;
};

// Writes every byte, retrying after signals; fails with the file system's text
// (some bytes may have been written).
Status write_all(int descriptor, std::string_view bytes);

// Bytes read into `data` (0 at the end), retrying after signals; fails with the
// file system's text.
Result<std::size_t> read_some(int descriptor, void* data, std::size_t size);

// The whole file at `path` (links followed). A folder fails with the EISDIR
// text; anything else that is not a regular file (a FIFO, a device) fails with
// the EINVAL text without blocking; a missing or unreadable file with the file
// system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// The same as bytes.
Result<std::vector<std::uint8_t>> read_whole_file_bytes(const std::filesystem::path& path);
// The same, but none when nothing is at `path` (a dangling link counts as nothing).
Result<std::optional<std::string>> read_whole_file_if_present(const std::filesystem::path& path);

// Whether a write may follow a symbolic link at the final component of its path.
// `refuse` opens with O_NOFOLLOW: a link there (dangling or not) fails with the
// ELOOP text instead of creating or changing the file it points at.
enum class FinalLink : std::uint8_t { follow, refuse };

// Creates or truncates `path` and writes `bytes`, without fsync: for files that
// can be made again. Fails with the file system's text; a failed write may leave
// a partial file.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                        FinalLink final_link = FinalLink::follow);
inline Status write_whole_file(const std::filesystem::path& path,
                               std::span<const std::uint8_t> bytes,
                               FinalLink final_link = FinalLink::follow) {
  return write_whole_file(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      final_link);
}

// Replaces `path` with `bytes` through a temporary file in the same folder,
// fsync and rename, so that a reader (or a crash, or kill -9) sees either the old
// or the new content, never a torn file. The parent folder must exist (its
// absence is the failure's text). On failure the old file stays as it was and
// the temporary file is removed. Concurrent writers of one path must serialise
// themselves; the last rename wins.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
inline Status write_file_atomically(const std::filesystem::path& path,
                                    std::span<const std::uint8_t> bytes) {
  return write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Flushes the file at `path` (links followed) to the disk. Fails with the file
// system's text.
Status sync_file(const std::filesystem::path& path);

// Flushes the folder that holds `path`, so that a rename or a removal of it
// survives a power cut. Fails with the file system's text.
Status sync_parent_folder(const std::filesystem::path& path);

// Gives the written file `from` the name `to` (replacing what has it) so that
// after a crash or a power cut `to` is the old file or the whole new one: `from`
// is flushed first, the folder of `to` after. Fails with the file system's text;
// `from` then stays.
Status replace_file_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvane
