#pragma once
// Base64 for bodies and data addresses that carry bytes as text.

#include <string>
#include <string_view>

namespace quorvane {

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace quorvane
