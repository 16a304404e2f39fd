/*
 * Converts bytes to padded base64 text and back, three bytes to four characters at a time. The
 * decoder is strict: it takes whole groups of four, padding only at the end of the last one, and
 * no stray bits beneath it, so line breaks and spaces are refused too.
 */
#include "support/base64.hpp"

#include <cstdint>

namespace quorvane {
namespace {

// sextet spells out the inverse of this order, so the two must change together.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits a character stands for; none outside the alphabet.
std::optional<std::uint32_t> sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return std::nullopt;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first, or bytes from 0x80 up would sign-extend where char
    // is signed and spoil the higher bits.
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

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // An equals sign in any other place is not counted here, so it reaches sextet and fails the
    // decode.
    const std::size_t padding = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      auto bits = sextet(text[i + j]);
      if (!bits) return std::nullopt;
      group = (group << 6) | *bits;
    }
    // Moves a short group up to its full 24-bit position: QQ== gives 0x410, shifted by 12 to
    // 0x410000, the byte 0x41. QR== gives 0x411000, whose low bits are refused below.
    group <<= 6 * padding;
    // The bits under the padding must be zero, as the encoder leaves them.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
      return std::nullopt;
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace quorvane
