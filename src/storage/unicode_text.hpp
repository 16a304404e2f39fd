#pragma once
// Small Unicode text routines the store needs.

#include <string_view>

#include "support/utf8.hpp"

namespace quorvane::storage {

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

using quorvane::is_valid_utf8;

}  // namespace quorvane::storage
