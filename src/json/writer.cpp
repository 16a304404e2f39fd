/*
 * Turns a JSON value into text, compact or indented, by walking it recursively and appending to
 * one output string. Strings and object keys of both forms go through one escaper, which finds the
 * next byte to escape and copies the stretch before it in one piece. The indented walk lays out
 * arrays and objects itself and hands every other kind to the compact walk. The size count relies
 * on the same scan and table as the escaper, so its result stays equal to what is written only
 * while the two change together.
 */
#include <emmintrin.h>

#include <array>
#include <string>

#include "json/value.hpp"

namespace quorvane::json {

namespace {

// 0: written as itself; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> escape_table = [] {
  // Entries start at zero, and those from 0x80 up stay so: the bytes of multi-byte UTF-8
  // characters are copied as they are, without a check that they are well formed.
  std::array<char, 256> table{};
  // Must run before the short forms below, which replace five of these entries.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// The index of the first byte at or after `at` that is written escaped, or
// the text's size. Sixteen bytes at a time: text of an article body has an
// escape every few hundred bytes, and scanning byte by byte was most of the
// writing time.
std::size_t next_escape(std::string_view text, std::size_t at) {
  const char* data = text.data();
  const std::size_t size = text.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  // `at` can be any offset, so the load is the unaligned one. The bound leaves the last 0 to 15
  // bytes to the loop below and keeps the load inside the text.
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // Unsigned: a byte is at most 0x1f when the larger of it and 0x1f is 0x1f.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    // These comparisons state the table's rule a second time: a byte newly marked in the table
    // must be added here too, or it is escaped only when it falls in the tail.
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    // Bit n of the mask stands for byte n, so the lowest set bit is the first match: a block
    // starting `abc"` sets bit 3 and gives at + 3. Zero is ruled out first because __builtin_ctz
    // is undefined for it.
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (; at < size; ++at)
    if (escape_table[static_cast<unsigned char>(data[at])] != 0) return at;
  return size;
}

void append_number(std::string& out, const Number& number) {
  out += number.text();
}

void append_pretty(std::string& out, const Value& value, std::size_t indent) {
  auto newline = [&out](std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  switch (value.type()) {
    case Type::array: {
      const Array& elements = value.as_array();
      // Leaves before any line break is written, so an empty array stays `[]` on one line.
      if (elements.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Value& element : elements) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        append_pretty(out, element, indent + 1);
      }
      // The closing bracket goes back to the level of the line that opened the array.
      newline(indent);
      out += ']';
      return;
    }
    case Type::object: {
      const Object& members = value.as_object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        append_string(out, key);
        out += ": ";
        append_pretty(out, member, indent + 1);
      }
      newline(indent);
      out += '}';
      return;
    }
    default:
      append_value(out, value);
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run_start = 0;
  // `at + 1` is at most the text's size, for which next_escape returns the size and ends the loop.
  for (std::size_t at = next_escape(text, 0); at < text.size(); at = next_escape(text, at + 1)) {
    const char escape = escape_table[static_cast<unsigned char>(text[at])];
    // For `a"b` this copies `a`, the escape follows, and run_start moves to 2; the append after
    // the loop then copies `b`.
    out.append(text.data() + run_start, at - run_start);
    run_start = at + 1;
    out += '\\';
    out += escape;
    if (escape == 'u') {
      unsigned char c = static_cast<unsigned char>(text[at]);
      out += "00";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

std::size_t escaped_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (std::size_t at = next_escape(text, 0); at < text.size(); at = next_escape(text, at + 1))
    size += escape_table[static_cast<unsigned char>(text[at])] == 'u' ? 5 : 1;
  return size;
}

void append_value(std::string& out, const Value& value) {
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Type::number:
      append_number(out, value.as_number());
      return;
    case Type::string:
      append_string(out, value.as_string());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      return;
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

}  // namespace quorvane::json
