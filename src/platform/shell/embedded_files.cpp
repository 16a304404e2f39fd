#include "platform/shell/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvane::shell {

const EmbeddedFile* find_file(FileTable table, std::string_view path) {
  auto it = std::lower_bound(
      table.begin(), table.end(), path,
      [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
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
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.file_size) {
    return fail("compiled-in file " + std::string(file.path) + " is damaged");
  }
  bytes.resize(size);
  return bytes;
}

std::string_view content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> types{{
      {"avif", "image/avif"},       {"css", "text/css"},         {"gif", "image/gif"},
      {"htm", "text/html"},         {"html", "text/html"},       {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},       {"js", "text/javascript"},
      {"json", "application/json"}, {"map", "application/json"}, {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},        {"otf", "font/otf"},
      {"pdf", "application/pdf"},   {"png", "image/png"},        {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},       {"wasm", "application/wasm"},
      {"wav", "audio/wav"},         {"webm", "video/webm"},      {"webp", "image/webp"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
  }};
  const auto dot = file_name.rfind('.');
  const auto slash = file_name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) {
    return "application/octet-stream";
  }
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [known, type] : types) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace quorvane::shell
