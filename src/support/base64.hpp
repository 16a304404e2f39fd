#pragma once
// Base64 for bodies and data addresses that carry bytes as text.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of a text base64_encode writes; none for any other text (another
// alphabet, missing or misplaced padding, blanks, bits left over).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quorvane
