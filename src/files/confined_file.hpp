#pragma once
// Opening a file for the commands so that the file system cannot lead them out
// of the places they may use. A path that was judged by name alone can still
// end in a link (dangling ones are left unresolved by any check), name a FIFO
// that blocks the reader until a writer appears, or name a device; so the open
// itself decides:
//
// - the folder is opened first and judged by its real location (no race
//   between the check and the open), and the file is opened relative to it;
// - the final name is never followed when it is a link;
// - only regular files are opened, and non-blocking, so a FIFO swapped in
//   between the check and the open answers at once instead of blocking.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "files/access.hpp"
#include "support/file_io.hpp"
#include "support/result.hpp"

namespace quorvane::files {

// Where the folder of an opened file may be. `anywhere` is for callers that
// built the path from known folders themselves (the variant creator, which
// also works on source-tree fixtures); the final name is still never followed.
enum class Reach { application_folders, anywhere };

// Where the opened file or folder `descriptor` really is: the kernel's own name
// for it, which no link or rename made after the open can change.
Result<std::filesystem::path> real_location(int descriptor);

// Opens the regular file at `path` for reading (Access::read) or creates or
// truncates it for writing (Access::write). The folder must exist and, for
// Reach::application_folders, lie by its real location inside an application
// folder; for reading, a file the user chose (chosen_files.hpp) also passes.
// Fails with "ERR_PATH_NOT_ALLOWED: {path}" for a place outside, a final name
// that is a link, or anything but a regular file (FIFOs, devices, sockets);
// with "Is a directory (os error 21)" for a folder; otherwise with the file
// system's text. A refused path is left untouched.
Result<FileDescriptor> open_confined(const std::filesystem::path& path, Access access,
                                     Reach reach = Reach::application_folders);

// The whole file at `path`, opened as open_confined does.
Result<std::vector<std::uint8_t>> read_confined(const std::filesystem::path& path,
                                                Reach reach = Reach::application_folders);
// Creates or replaces the file at `path` with `bytes`, opened as open_confined
// does. A truncating write without fsync: callers write files that can be made
// again.
Status write_confined(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      Reach reach = Reach::application_folders);
Status write_confined(const std::filesystem::path& path, std::string_view text,
                      Reach reach = Reach::application_folders);

// The same, but whole or absent after a crash: written to a temporary sibling,
// flushed and renamed over `path`, and the folder flushed (DurableFile). For
// files that exist nowhere else.
Status write_confined_durably(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes,
                              Reach reach = Reach::application_folders);

// Reads the rest of `file` into `bytes`; the file system's text on failure.
Status read_all(const FileDescriptor& file, std::vector<std::uint8_t>& bytes);

}  // namespace quorvane::files
