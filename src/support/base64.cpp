#include "support/base64.hpp"

#include <cstdint>

namespace quorvane {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t triple = (std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16) |
                                 (std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8) |
                                 std::uint32_t{static_cast<std::uint8_t>(bytes[i + 2])};
    out += alphabet[(triple >> 18) & 63];
    out += alphabet[(triple >> 12) & 63];
    out += alphabet[(triple >> 6) & 63];
    out += alphabet[triple & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t triple = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
  if (rest == 2) triple |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
  out += alphabet[(triple >> 18) & 63];
  out += alphabet[(triple >> 12) & 63];
  out += rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
  out += '=';
  return out;
}

}  // namespace quorvane
