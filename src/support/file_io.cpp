/*
 * Reads and writes whole files over POSIX calls, and replaces files so that a crash leaves the old
 * content or the new. Reads go through one template that accepts regular files alone and loops to
 * the end. Durable writes go through DurableFile: create, write, then either commit, or flush
 * followed by rename_into_place with the folder flush left to the caller. The order of file flush,
 * rename and folder flush carries the guarantee, and the functions for files written elsewhere
 * keep it too. Durable steps first ask an optional process-wide probe, which can make them fail.
 */
#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "support/error_texts.hpp"

namespace quorvane {
namespace {

// The probe of the durable steps; tests set it, nothing else does.
std::mutex probe_mutex;
DurableStepProbe durable_probe;
// Lets a step skip the mutex while no probe is set.
std::atomic<bool> has_durable_probe{false};

Status probe_step(DurableStep step, const std::filesystem::path& file) {
  if (!has_durable_probe.load(std::memory_order_acquire)) return {};
  // The probe is copied under the lock and called after it is released, so a probe may itself run
  // durable steps or set another probe without deadlock.
  DurableStepProbe probe;
  {
    const std::lock_guard lock(probe_mutex);
    probe = durable_probe;
  }
  return probe ? probe(step, file) : Status{};
}

// The parent path of a bare name such as "a.txt" is empty, which open would refuse; "." stands for
// it.
FileDescriptor open_folder(const std::filesystem::path& folder) {
  return FileDescriptor(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Status fsync_descriptor(int descriptor) {
  if (::fsync(descriptor) != 0) return fail(last_os_error_text());
  return {};
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_purpose_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Must agree with the width in temporary_file_name's format, or is_program_temporary_name would no
// longer know the program's own names.
constexpr std::size_t random_digits = 16;
constexpr int creation_attempts = 8;

// Opened without blocking: a FIFO with no writer would otherwise hold the
// caller (often the interface thread) until one appears.
// Fails with the errno value of a failed open, so that callers can tell absence.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, struct stat& status,
                                         int& open_error) {
  // Stays 0 when a later step fails, so a non-zero value always means that the open itself failed.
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
  // The end is a read of 0 bytes, not the size seen earlier. A 100 KiB file typically takes three
  // reads: 64 KiB, 36 KiB and 0.
  for (;;) {
    QV_TRY_ASSIGN(const std::size_t count, read_some(fd.get(), buffer, sizeof buffer));
    if (count == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-assignment would close the descriptor and keep -1.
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
  // Given up before the close, so that the destructor cannot close the same number again after a
  // failure; another thread may have been handed it by then.
  const int descriptor = std::exchange(descriptor_, -1);
  if (::close(descriptor) != 0) return fail(last_os_error_text());
  return {};
}

Status write_all(int descriptor, std::string_view bytes) {
  assert(descriptor >= 0);
  // One write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
  // remaining 6.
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
  // Only a failed open with ENOENT counts as absence. Other failures, such as a parent that is not
  // a folder (ENOTDIR), are still reported.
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
  // Closed explicitly, since the destructor would swallow a write failure that shows only at the
  // close.
  return fd.close();
}

void set_durable_step_probe(DurableStepProbe probe) {
  const std::lock_guard lock(probe_mutex);
  // The flag is set before the move because `probe` may no longer be testable after it. A step
  // that sees the flag early waits on the mutex and then reads the new probe.
  has_durable_probe.store(static_cast<bool>(probe), std::memory_order_release);
  durable_probe = std::move(probe);
}

std::string temporary_file_name(std::string_view purpose) {
  // One generator per thread, so naming needs no lock. The format pads with zeros, which keeps
  // small numbers at sixteen digits.
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}{}~{:016x}", temporary_name_marker, purpose, random());
}

Result<TemporaryFileName> create_temporary_file_in(int folder, std::string_view purpose,
                                                   mode_t mode) {
  for (int attempt = 1;; ++attempt) {
    std::string name = temporary_file_name(purpose);
    FileDescriptor file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.is_open()) return TemporaryFileName{std::move(file), std::move(name)};
    // O_EXCL turns a taken name into EEXIST, the one error worth another random name. Any other
    // error, or a collision on the eighth attempt, ends the loop.
    if (errno != EEXIST || attempt == creation_attempts) return fail(last_os_error_text());
  }
}

bool is_program_temporary_name(std::string_view name) {
  constexpr std::string_view journal = "-journal";
  if (name.ends_with(journal)) name.remove_suffix(journal.size());
  if (!name.starts_with(temporary_name_marker)) return false;
  name.remove_prefix(temporary_name_marker.size());
  // A purpose cannot contain '~', so the first one after the marker ends it.
  // ".qv-tmp~write~0123456789abcdef" splits into "write" and sixteen digits, while
  // ".qv-tmp~~0123456789abcdef" is refused for its empty purpose.
  const std::size_t tilde = name.find('~');
  if (tilde == 0 || tilde == std::string_view::npos) return false;
  const std::string_view purpose = name.substr(0, tilde);
  const std::string_view digits = name.substr(tilde + 1);
  return std::all_of(purpose.begin(), purpose.end(), is_purpose_character) &&
         digits.size() == random_digits && std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

// ---- DurableFile ----

DurableFile::DurableFile(FileDescriptor folder, FileDescriptor file, std::filesystem::path target,
                         std::string temporary_name)
    : folder_(std::move(folder)),
      file_(std::move(file)),
      target_(std::move(target)),
      temporary_name_(std::move(temporary_name)) {}

// The temporary name is exchanged for an empty one because a plain string move promises no
// particular leftover; an empty name is what stops the moved-from object's destructor from
// removing the file.
DurableFile::DurableFile(DurableFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temporary_name_(std::exchange(other.temporary_name_, std::string())),
      wrote_(other.wrote_) {}

DurableFile::~DurableFile() {
  discard();
}

// Does nothing more once the name is empty, so it can run again after a failure or a finished
// rename. While the folder is open the file is removed relative to it; after `flush` has released
// the folder, by path.
void DurableFile::discard() noexcept {
  file_.reset();
  if (!temporary_name_.empty() && folder_.is_open())
    ::unlinkat(folder_.get(), temporary_name_.c_str(), 0);
  else if (!temporary_name_.empty())
    ::unlink(temporary_path().c_str());
  temporary_name_.clear();
}

std::filesystem::path DurableFile::temporary_path() const {
  return target_.parent_path() / temporary_name_;
}

Result<DurableFile> DurableFile::create(const std::filesystem::path& target) {
  FileDescriptor folder = open_folder(target.parent_path());
  if (!folder.is_open()) return fail(last_os_error_text());
  return create_in(std::move(folder), target);
}

Result<DurableFile> DurableFile::create_in(FileDescriptor folder, std::filesystem::path target) {
  assert(folder.is_open());
  QV_TRY_ASSIGN(TemporaryFileName created, create_temporary_file_in(folder.get(), "write", 0666));
  return DurableFile(std::move(folder), std::move(created.file), std::move(target),
                     std::move(created.name));
}

Status DurableFile::write(std::string_view bytes) {
  assert(file_.is_open() && "writing a durable file that was committed or discarded");
  // The probe hears of the write step once per file, at the first write. flush_file announces it
  // for a file that received no bytes, so the sequence of steps is the same for an empty file.
  if (!wrote_) {
    wrote_ = true;
    QV_TRY(probe_step(DurableStep::write, target_));
  }
  return write_all(file_.get(), bytes);
}

Status DurableFile::flush_file() {
  assert(file_.is_open() && "flushing a durable file twice");
  // Discards at once instead of waiting for the destructor, so the temporary file is gone by the
  // time the caller sees the failure.
  auto failed = [this](Status status) {
    discard();
    return status;
  };
  if (!wrote_) {
    wrote_ = true;
    if (auto probed = probe_step(DurableStep::write, target_); !probed) return failed(probed);
  }
  if (auto probed = probe_step(DurableStep::sync, target_); !probed) return failed(probed);
  if (auto synced = fsync_descriptor(file_.get()); !synced) return failed(synced);
  if (auto closed = file_.close(); !closed) return failed(closed);
  return {};
}

Status DurableFile::flush() {
  QV_TRY(flush_file());
  // From here rename_into_place finds no open folder and takes its by-path branch.
  folder_.reset();
  return {};
}

Status DurableFile::rename_into_place() {
  assert(!file_.is_open() && !temporary_name_.empty() && "renaming a durable file not flushed");
  auto failed = [this](Status status) {
    discard();
    return status;
  };
  if (auto probed = probe_step(DurableStep::rename, target_); !probed) return failed(probed);
  // The name is resolved relative to the open folder, so it must be the last component alone; the
  // whole target path would be looked up beneath that folder.
  const std::string final_name = target_.filename().string();
  const bool renamed = folder_.is_open() ? ::renameat(folder_.get(), temporary_name_.c_str(),
                                                      folder_.get(), final_name.c_str()) == 0
                                         : ::rename(temporary_path().c_str(), target_.c_str()) == 0;
  if (!renamed) return failed(fail(last_os_error_text()));
  // Marks the file as placed: discard then has nothing to remove, and the assertion above catches
  // a second rename.
  temporary_name_.clear();
  return {};
}

// Uses flush_file rather than `flush` because the folder descriptor is still needed for the rename
// and the last flush. Renaming before the data is flushed could leave the final name on an
// incomplete file after a power cut.
Status DurableFile::commit() {
  QV_TRY(flush_file());
  QV_TRY(rename_into_place());
  QV_TRY(probe_step(DurableStep::sync_folder, target_));
  return fsync_descriptor(folder_.get());
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  QV_TRY_ASSIGN(DurableFile file, DurableFile::create(path));
  QV_TRY(file.write(bytes));
  return file.commit();
}

namespace {

// Flushes `path`; `probed` is the name the probe sees.
Status sync_as(const std::filesystem::path& path, const std::filesystem::path& probed) {
  QV_TRY(probe_step(DurableStep::sync, probed));
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return fail(last_os_error_text());
  return fsync_descriptor(fd.get());
}

}  // namespace

Status sync_file(const std::filesystem::path& path) {
  return sync_as(path, path);
}

Status sync_parent_folder(const std::filesystem::path& path) {
  QV_TRY(probe_step(DurableStep::sync_folder, path));
  const FileDescriptor fd = open_folder(path.parent_path());
  if (!fd.is_open()) return fail(last_os_error_text());
  return fsync_descriptor(fd.get());
}

Status sync_folder_of(std::span<const std::filesystem::path> files) {
  if (files.empty()) return {};
  // The probe is asked about every file, though one flush serves them all. The folder is taken
  // from the first file, so the caller must pass files of a single folder.
  for (const std::filesystem::path& file : files)
    QV_TRY(probe_step(DurableStep::sync_folder, file));
  const FileDescriptor fd = open_folder(files.front().parent_path());
  if (!fd.is_open()) return fail(last_os_error_text());
  return fsync_descriptor(fd.get());
}

Status create_folders_durably(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  // Walks up to the first folder that exists, collecting the missing ones deepest first. For
  // "/a/b/c" with only "/a" present it collects "/a/b/c" and "/a/b"; the reversed loop below then
  // makes "/a/b", flushes "/a", makes "/a/b/c" and flushes "/a/b". A relative path ends the walk
  // when its parent becomes empty.
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, error);
       at = at.parent_path()) {
    if (error || at == at.parent_path()) break;
    missing.push_back(at);
  }
  if (error) return fail(io_error_text(error));
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    // Another writer may make it at the same moment; it is there either way.
    if (::mkdir(made->c_str(), 0777) != 0 && errno != EEXIST) return fail(last_os_error_text());
    QV_TRY(sync_parent_folder(*made));
  }
  return {};
}

Status sync_file_system(const std::filesystem::path& folder) {
  QV_TRY(probe_step(DurableStep::sync, folder));
  const FileDescriptor fd = open_folder(folder);
  if (!fd.is_open() || ::syncfs(fd.get()) != 0) return fail(last_os_error_text());
  return {};
}

Status replace_file_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The flush works on `from`, but the probe is told `to`, so it sees the final name as it does
  // for a DurableFile. Both names must lie on one file system, since rename cannot cross to
  // another.
  QV_TRY(sync_as(from, to));
  QV_TRY(probe_step(DurableStep::rename, to));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return sync_parent_folder(to);
}

Result<bool> place_file_durably_if_free(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  QV_TRY(sync_as(from, to));
  QV_TRY(probe_step(DurableStep::rename, to));
  // A hard link fails when the name is taken, where a rename would replace it.
  if (::link(from.c_str(), to.c_str()) != 0) {
    // A taken name is an ordinary answer, not a failure. On success the file briefly has both
    // names, so a crash before the unlink leaves an extra name rather than none.
    if (errno == EEXIST) return false;
    return fail(last_os_error_text());
  }
  ::unlink(from.c_str());
  QV_TRY(sync_parent_folder(to));
  return true;
}

}  // namespace quorvane
