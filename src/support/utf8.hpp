#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is
// a character like any other.

#include <string_view>

namespace quorvane {

bool is_valid_utf8(std::string_view text);

}  // namespace quorvane
