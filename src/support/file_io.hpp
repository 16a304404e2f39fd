#pragma once
// The file routines every area shares: a descriptor that closes itself, whole-file
// reads and crash-safe whole-file writes. Failures are the file system's display
// text (`os_error_text`, "No such file or directory (os error 2)").

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// ---- Whole or absent after a crash ----
//
// Every file whose loss would lose the user's work is written the same way: to
// a temporary sibling, flushed, renamed over its final name, and the folder
// flushed, so that after a crash, kill -9 or a power cut the final name holds
// the old file or the whole new one, never a torn or empty one.

// The steps of such a write, in their order.
enum class DurableStep : std::uint8_t { write, sync, rename, sync_folder };

// Sees every durable step before it runs, with the file it concerns (the final
// name, or for `sync_file` the file flushed); a failure it answers becomes the
// step's failure. For tests, which cannot cut the power: none by default.
using DurableStepProbe = std::function<Status(DurableStep step, const std::filesystem::path& file)>;
void set_durable_step_probe(DurableStepProbe probe);

// The start of every temporary file name the program makes. The start-up sweep
// removes only names of this form, so it never takes a file a person named.
inline constexpr std::string_view temporary_name_marker = ".qv-tmp~";

// A new temporary file name: the marker, `purpose` (lower-case letters, digits
// and '-'), '~' and sixteen random hexadecimal digits.
std::string temporary_file_name(std::string_view purpose);

// A new empty file of such a name in the opened folder `folder`, made with
// `mode` and open for writing. Fails with the file system's text.
struct TemporaryFileName {
  FileDescriptor file;
  std::string name;
};
Result<TemporaryFileName> create_temporary_file_in(int folder, std::string_view purpose,
                                                   mode_t mode);

// Whether `name` has the form `temporary_file_name` gives, or is such a name
// with SQLite's "-journal" after it.
bool is_program_temporary_name(std::string_view name);

// A file being written under a temporary sibling of `target`, which takes the
// final name only whole (`commit`). Dropped uncommitted, it removes its
// temporary file.
class DurableFile {
 public:
  // Creates the temporary file in the folder of `target` (which must exist).
  // Fails with the file system's text.
  static Result<DurableFile> create(const std::filesystem::path& target);
  // The same in the already opened `folder` (a descriptor that can be flushed,
  // not O_PATH), which stands for the folder of `target`.
  static Result<DurableFile> create_in(FileDescriptor folder, std::filesystem::path target);

  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&&) = delete;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();

  // Appends `bytes`. Fails with the file system's text.
  Status write(std::string_view bytes);
  // Flushes and closes the file, renames it over the target and flushes the
  // folder. On a failure before the rename the target is untouched and the
  // temporary file removed; a failed flush of the folder leaves the new file
  // in place, which a power cut may still undo, and is reported.
  Status commit();

  // The first steps of commit one by one, for files that take their names
  // together (DurableBatch): flush, and once every file is flushed, rename;
  // the caller flushes the folder after (sync_folder_of). A flushed file lets
  // go of its folder's descriptor, so that a batch of many holds none, and is
  // renamed by path. A failure removes the temporary file and leaves the
  // target as it was.
  Status flush();
  Status rename_into_place();

  const std::filesystem::path& target() const { return target_; }

 private:
  DurableFile(FileDescriptor folder, FileDescriptor file, std::filesystem::path target,
              std::string temporary_name);
  void discard() noexcept;
  Status flush_file();
  std::filesystem::path temporary_path() const;

  FileDescriptor folder_;
  FileDescriptor file_;
  std::filesystem::path target_;
  std::string temporary_name_;
  bool wrote_ = false;
};

// Replaces `path` with `bytes` through a DurableFile. The parent folder must
// exist (its absence is the failure's text). On a failure before the rename
// the old file stays as it was. Concurrent writers of one path must serialise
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

// Flushes once the one folder that holds every file of `files`, so that their
// renames survive a power cut. Fails with the file system's text.
Status sync_folder_of(std::span<const std::filesystem::path> files);

// Makes `folder` and every missing folder above it, flushing the parent of
// each one made, so that a power cut cannot take away a folder that files
// written durably into it rely on. A folder already there is left as it is.
// Fails with the file system's text (what was made before stays).
Status create_folders_durably(const std::filesystem::path& folder);

// Flushes every file of the file system that holds the folder `folder`: for
// many files written without a flush each, before a record that vouches for
// them. Fails with the file system's text.
Status sync_file_system(const std::filesystem::path& folder);

// Gives the file `from`, written whole by another writer (SQLite, zlib), the
// name `to` (replacing what has it) with the steps of a DurableFile's commit:
// `from` is flushed first, the folder of `to` after. Fails with the file
// system's text; `from` then stays.
Status replace_file_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// The same, but never replacing: answers false, leaving `from` (flushed) where
// it is, when the name `to` is taken.
Result<bool> place_file_durably_if_free(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

}  // namespace quorvane
