#pragma once
// How an article's fields become stored values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::storage {

// "%Y-%m-%d" to the Unix seconds of 00:00 UTC of that date (days since
// 1970-01-01 times 86400), whatever the time zone; none when the text is not
// such a date (nothing may follow it).
std::optional<std::int64_t> calendar_date_to_unix_seconds(std::string_view text);

// The asset hash named by a thumbnail source: the first 16 characters of the
// file-name stem of its last path component ('/' and '\\' separate), when they
// are ASCII hexadecimal digits (case kept); none otherwise.
std::optional<std::string> thumbnail_hash(std::string_view thumbnail_source);

}  // namespace quorvane::storage
