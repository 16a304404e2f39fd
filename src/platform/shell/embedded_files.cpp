/*
 * Finds a compiled-in file by binary search and unpacks its brotli stream into a string.
 */
#include "platform/shell/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quorvane::shell {

const EmbeddedFile* find_file(FileTable table, std::string_view path) {
  auto it = std::lower_bound(
      table.begin(), table.end(), path,
      [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  // The search yields the first path not below the key: "/b" among "/a" and "/c" lands on "/c",
  // hence the equality test.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // One byte of room beyond the recorded size shows a stream that is longer.
  std::string bytes(file.file_size + 1, '\0');
  std::size_t size = bytes.size();
  const auto status =
      BrotliDecoderDecompress(file.stored_size, reinterpret_cast<const std::uint8_t*>(file.stored),
                              &size, reinterpret_cast<std::uint8_t*>(bytes.data()));
  // With a recorded size of 10 the buffer holds 11: an 11-byte result decodes but is refused here,
  // and a longer one does not fit.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.file_size) {
    return fail("compiled-in file " + std::string(file.path) + " is damaged");
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace quorvane::shell
