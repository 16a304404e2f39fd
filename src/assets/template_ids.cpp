#include "assets/template_ids.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "storage/unicode_text.hpp"

namespace quorvane::assets {
namespace {

// Unicode letters of any script and numbers survive; so does the hyphen.
bool is_kept(UChar32 c) {
  if (c == '-') return true;
  if (u_isUAlphabetic(c)) return true;
  auto category = U_GET_GC_MASK(c);
  return (category & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// UTF-8 to UTF-16, each ill-formed byte becoming U+FFFD (a single '_' later).
std::vector<UChar> to_utf16(std::string_view text) {
  std::vector<UChar> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t offset = 0; offset < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, offset, length, c);
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<UChar>(c));
    } else {
      out.push_back(U16_LEAD(c));
      out.push_back(U16_TRAIL(c));
    }
  }
  return out;
}

// Full lower-case mapping with the root locale: no language-specific rules.
std::vector<UChar> to_lower(const std::vector<UChar>& text) {
  std::vector<UChar> out(text.size() + 16);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    auto length = u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                               static_cast<std::int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Lower-casing cannot otherwise fail on well-formed UTF-16; keep the
    // text as it was rather than lose it.
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

void append_utf8(std::string& out, UChar32 c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  // The buffer holds any code point, and every code point here is valid.
  U8_APPEND_UNSAFE(buffer, length, c);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

std::string normalize_template_id(std::string_view text) {
  auto lower = to_lower(to_utf16(storage::trim_unicode_whitespace(text)));
  std::string out;
  out.reserve(lower.size());
  auto length = static_cast<std::int32_t>(lower.size());
  for (std::int32_t offset = 0; offset < length;) {
    UChar32 c = 0;
    U16_NEXT(lower.data(), offset, length, c);
    if (is_kept(c)) {
      append_utf8(out, c);
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace quorvane::assets
