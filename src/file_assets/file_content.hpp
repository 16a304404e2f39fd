#pragma once
// Reading a chosen file in chunks: its asset hash and size, and its copy into
// the build folder. No file is ever held in memory whole, so a large video
// costs no more memory than a small document.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/file_io.hpp"
#include "support/result.hpp"

namespace quorvane::file_assets {

struct FileDigest {
  std::string hash;        // the asset hash: 16 lower-case hexadecimal digits
  std::uint64_t size = 0;  // the number of bytes read
};

// The digest of the opened file from its start. Fails with the file system's
// display text.
Result<FileDigest> digest_file(const FileDescriptor& source);

// Copies the opened file, from its start, to `target`, replacing it, through a temporary file
// beside it that is renamed into place only when the bytes copied are those of `expected` (a file
// that changed after it was hashed is refused, so the stored name always matches its content),
// and whole on the disk before it takes the name (DurableFile). Fails with the file system's
// display text; no temporary file is left behind.
Status copy_verified(const FileDescriptor& source, const std::filesystem::path& target,
                     const FileDigest& expected);

}  // namespace quorvane::file_assets
