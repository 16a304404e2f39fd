#pragma once
// Whole files to and from one gzip member (RFC 1952), streamed through zlib in
// small blocks so that a large database never sits in memory. The header
// carries no file name, comment or modification time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::backup {

inline constexpr int gzip_level = 6;

// Compresses `source` into `destination`, created or truncated. Fails with the
// file system's text; `destination` may then hold a partial member.
Status gzip_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// Takes the bytes of a gzip member block by block; a failure ends the work.
using ByteSink = std::function<Status(std::string_view bytes)>;

// Compresses `source` into `destination`'s blocks. Fails with the file
// system's text or the sink's.
Status gzip_file(const std::filesystem::path& source, const ByteSink& destination);

// Writes the content of the first gzip member of `source` into `destination`,
// created or truncated. Fails with the file system's text, for a damaged or
// cut-off member the decompressor's, and with "it unpacks to more than N
// MiB" (or bytes) as soon as the content outgrows `largest_size` (a few kilobytes of a
// crafted member can unpack to gigabytes); `destination` may then hold a part.
Status gunzip_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                   std::uint64_t largest_size = std::numeric_limits<std::uint64_t>::max());

}  // namespace quorvane::backup
