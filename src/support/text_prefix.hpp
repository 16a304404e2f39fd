#pragma once
// The start of a text, cut between characters: how error texts quote a value
// that may be megabytes long. Header-only, so that the JSON engine stays
// free of the support library where it is built alone (the fuzz target).

#include <cstddef>
#include <string_view>

namespace quorvane {

// How much of a value an error text quotes.
inline constexpr std::size_t quoted_value_characters = 64;

// The length in bytes of the first `characters` characters of `text` (all of
// it when shorter), never cutting a UTF-8 sequence.
inline std::size_t prefix_bytes(std::string_view text, std::size_t characters) {
  std::size_t counted = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (counted == characters) return at;
    ++counted;
  }
  return text.size();
}

}  // namespace quorvane
