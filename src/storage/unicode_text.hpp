#pragma once
// Small Unicode text routines the store needs.

#include <string_view>

namespace quorvane::storage {

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace quorvane::storage
