#pragma once
// Cutting texts by characters rather than bytes, so that a cut never splits a
// multi-byte UTF-8 sequence.

#include <cstddef>
#include <string_view>

namespace quorvane::articles {

// The number of characters (Unicode scalar values) of UTF-8 text.
std::size_t character_count(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// At most the first `limit` bytes of `text`, shortened further to end on a
// character boundary.
std::string_view first_bytes_on_boundary(std::string_view text, std::size_t limit);

// The last path component of `text` ('/' and '\\' both separate) without its
// last extension; a component whose only dot is its first character counts
// whole.
std::string_view file_name_stem(std::string_view text);

}  // namespace quorvane::articles
