#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is
// a character like any other.

#include <string>
#include <string_view>

namespace quorvane {

bool is_valid_utf8(std::string_view text);

// Bytes as text: each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`, which must be a scalar value (not a
// surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorvane
