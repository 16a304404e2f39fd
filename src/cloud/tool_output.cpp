/*
 * Picks ids, JSON and keyed values out of tool output that may surround them with other text. The
 * line-based searches all go through output_lines, and find_uuid also decodes each line so that
 * its 36-character window counts characters, not bytes. find_listed_member cuts out the array with
 * extract_json_array before parsing. A search that finds nothing answers nullopt or an empty list,
 * not an error.
 */
#include "cloud/tool_output.hpp"

#include <algorithm>

#include "json/value.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::cloud {
namespace {

bool is_uuid_character(char32_t c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must leave 36 characters from `start`, as no bound is checked here. Hyphens are
// required at offsets 8, 13, 18 and 23, the joints of 8-4-4-4-12.
bool is_uuid_window(const std::u32string& characters, std::size_t start) {
  for (std::size_t i = 0; i < 36; ++i) {
    char32_t c = characters[start + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!is_uuid_character(c)) {
      return false;
    }
  }
  return true;
}

// The code points of a line together with the byte offset each starts at, so
// a window found by characters can be cut out of the original bytes.
struct DecodedLine {
  std::u32string characters;
  std::vector<std::size_t> offsets;
};

DecodedLine decode(std::string_view line) {
  DecodedLine decoded;
  for (std::size_t i = 0; i < line.size();) {
    unsigned char lead = static_cast<unsigned char>(line[i]);
    // The UTF-8 lead byte gives the sequence length; a stray continuation byte counts as one byte,
    // so `i` still moves on.
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A sequence cut off by the end of the line is shortened to the bytes left.
    length = std::min(length, line.size() - i);
    // Only ASCII matters to the search: any other character stands as itself.
    decoded.characters.push_back(length == 1 ? lead : 0x10FFFF);
    decoded.offsets.push_back(i);
    i += length;
  }
  // One extra offset marks the end, so a window closing on the last character still has an
  // offsets[start + 36].
  decoded.offsets.push_back(line.size());
  return decoded;
}

std::optional<std::string> quoted_after(std::string_view line, std::string_view marker) {
  std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  std::size_t quote = rest.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, quote));
}

}  // namespace

std::optional<json::Value> last_json_object(std::string_view text) {
  const std::size_t end = text.rfind('}');
  if (end == std::string_view::npos) return std::nullopt;
  // `end` stays put while `start` moves back: in `{"a":{"b":1}}` the inner brace gives `{"b":1}}`,
  // which is no single object, and the outer one gives the whole. The walk stops at 0, since start
  // - 1 would wrap round and search from the end again.
  for (std::size_t start = text.rfind('{', end); start != std::string_view::npos;
       start = start == 0 ? std::string_view::npos : text.rfind('{', start - 1)) {
    auto parsed = json::parse(text.substr(start, end + 1 - start));
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return std::nullopt;
}

std::string_view extract_json_array(std::string_view text) {
  std::size_t open = text.find('[');
  std::size_t close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return text;
  }
  return text.substr(open, close - open + 1);
}

std::string without_terminal_codes(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\x1b' || at + 1 >= text.size() || text[at + 1] != '[') {
      plain += text[at];
      continue;
    }
    // Skips ESC and `[`, then runs to the final byte, which the loop's own ++at steps over: in
    // "ESC[31mred" that is `m`, leaving "red". An unfinished sequence drops the rest of the text.
    at += 2;
    while (at < text.size() && !(text[at] >= '@' && text[at] <= '~')) ++at;
  }
  return plain;
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no line feed keeps its carriage return: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> find_uuid(std::string_view text) {
  for (std::string_view line : output_lines(text)) {
    DecodedLine decoded = decode(line);
    const std::size_t count = decoded.characters.size();
    for (std::size_t start = 0; start + 36 <= count; ++start) {
      if (!is_uuid_window(decoded.characters, start)) continue;
      std::size_t from = decoded.offsets[start];
      return std::string(line.substr(from, decoded.offsets[start + 36] - from));
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_quoted_id(std::string_view text) {
  for (std::string_view line : output_lines(text)) {
    // A line holding this marker is not tried for the other one. The marker may end a longer name,
    // as in `database_id = "`.
    if (line.find("id = \"") != std::string_view::npos) {
      if (auto id = quoted_after(line, "id = \"")) return id;
      continue;
    }
    if (auto id = quoted_after(line, "\"id\": \"")) return id;
  }
  return std::nullopt;
}

std::vector<std::string> keyed_line_values(std::string_view text, std::string_view key) {
  std::vector<std::string> values;
  for (std::string_view line : output_lines(text)) {
    std::string_view trimmed = storage::trim_unicode_whitespace(line);
    if (!trimmed.starts_with(key)) continue;
    std::string rest;
    // `key` must not be empty, or `at` would not advance. With "name:", the line "name: a name: b"
    // leaves " a  b", trimmed to "a  b".
    for (std::size_t at = 0; at < trimmed.size();) {
      if (trimmed.substr(at).starts_with(key)) {
        at += key.size();
      } else {
        rest.push_back(trimmed[at++]);
      }
    }
    std::string_view value = storage::trim_unicode_whitespace(rest);
    if (!value.empty()) values.emplace_back(value);
  }
  return values;
}

std::optional<std::string> find_listed_member(std::string_view output,
                                              std::string_view match_member,
                                              const std::vector<std::string_view>& wanted,
                                              std::string_view member) {
  auto parsed = json::parse(extract_json_array(output));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const json::Value& element : parsed->as_array()) {
    if (!element.is_object()) continue;
    const json::Value* name = element.find(match_member);
    if (name == nullptr || !name->is_string()) continue;
    // The array's order decides which match wins, not the order of `wanted`.
    if (std::find(wanted.begin(), wanted.end(), name->as_string()) == wanted.end()) continue;
    const json::Value* value = element.find(member);
    if (value != nullptr && value->is_string()) return value->as_string();
  }
  return std::nullopt;
}

}  // namespace quorvane::cloud
