/*
 * Finds character boundaries from byte patterns alone: a byte of the form 10xxxxxx continues a
 * character, any other byte starts one. Counting and both cutting functions share that test, while
 * the file-name function cuts at ASCII separators and dots, which cannot occur inside a multi-byte
 * sequence.
 */
#include "articles/text_cuts.hpp"

namespace quorvane::articles {
namespace {

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text)
    if (!is_continuation(byte)) ++count;
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && is_continuation(text[end])) ++end;
  }
  return text.substr(0, end);
}

std::string_view first_bytes_on_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] exists because the text is longer than the limit. "aé" (3 bytes) with limit 2 steps
  // back to 1 and gives "a".
  std::size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view file_name_stem(std::string_view text) {
  const std::size_t separator = text.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? text : text.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace quorvane::articles
