#pragma once
// Whole files to and from one gzip member (RFC 1952), streamed through zlib in
// small blocks so that a large database never sits in memory. The header
// carries no file name, comment or modification time.

#include <filesystem>

#include "support/result.hpp"

namespace quorvane::backup {

inline constexpr int gzip_level = 6;

// Compresses `source` into `destination`, created or truncated. Fails with the
// file system's text; `destination` may then hold a partial member.
Status gzip_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Writes the content of the first gzip member of `source` into `destination`,
// created or truncated. Fails with the file system's text or, for a damaged or
// cut-off member, the decompressor's.
Status gunzip_file(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quorvane::backup
