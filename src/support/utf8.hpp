#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is
// a character like any other.

#include <string>
#include <string_view>

namespace quorvane {

bool is_valid_utf8(std::string_view text);

// Bytes as text: each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorvane
