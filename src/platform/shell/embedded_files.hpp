#pragma once
// The interface files compiled into the program: each one a brotli stream found
// by its URL path. The table itself is generated at build time from the
// interface's build output (tools/embed); this header is what both sides share.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/media_types.hpp"
#include "support/result.hpp"

namespace quorvane::shell {

struct EmbeddedFile {
  std::string_view path;  // URL path, "/index.html"
  const char* stored;     // brotli stream
  std::size_t stored_size;
  std::size_t file_size;  // bytes after decompression
};

// Sorted by path (byte order), as the generator writes it.
using FileTable = std::span<const EmbeddedFile>;

// Defined by the generated source that the program links.
FileTable compiled_interface_files();

// The entry for `path`, or nullptr. Exact match only.
const EmbeddedFile* find_file(FileTable table, std::string_view path);

// The file's bytes. Fails when the stream is damaged or its size is not the
// recorded one.
Result<std::string> decompress(const EmbeddedFile& file);

// The served files' types (support/media_types.hpp).
using quorvane::content_type_for;

}  // namespace quorvane::shell
