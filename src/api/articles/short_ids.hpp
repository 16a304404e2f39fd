#pragma once
// The check of an id that the interface picks or the user types and that the
// editor writes into pages or lists: a short name, never a document.

#include <string_view>

#include "support/result.hpp"

namespace quorvane::api::articles {

// The most bytes such an id holds.
inline constexpr std::size_t longest_short_id = 128;

// Succeeds for 1 to longest_short_id bytes without control characters; else
// fails with "{code}: {the id, quoted by its start} (a {noun} has 1 to 128
// bytes and no control characters)", so that a refusal stays short.
Status check_short_id(std::string_view id, std::string_view code, std::string_view noun);

}  // namespace quorvane::api::articles
