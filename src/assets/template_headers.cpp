/*
 * Reads template headers by plain substring search, without parsing the HTML around them. Single
 * values are searched line by line, whereas presets and creation properties take the rest of the
 * line after the first marker and split it into fields. The helpers pass views into the caller's
 * text, and the public functions copy what they keep before answering.
 */
#include "assets/template_headers.hpp"

#include "storage/unicode_text.hpp"

namespace quorvane::assets {
namespace {

using storage::trim_unicode_whitespace;

// Gives at least one piece, even for empty text, so callers may read element 0 unchecked. Empty
// fields are kept: "a||b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// `piece` must not be empty: it would be found at position 0 each time and the loop would not end.
std::string remove_all(std::string_view text, std::string_view piece) {
  std::string out;
  for (;;) {
    auto at = text.find(piece);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + piece.size());
  }
}

// The rest of the line after the first occurrence of `marker`, trimmed;
// nothing when the text lacks the marker.
std::optional<std::string_view> header_line_rest(std::string_view html, std::string_view marker) {
  auto at = html.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = html.substr(at + marker.size());
  return trim_unicode_whitespace(rest.substr(0, rest.find('\n')));
}

}  // namespace

std::string template_file_stem(std::string_view file_name) {
  constexpr std::string_view separators = "/\\";
  // Trailing separators and "." components name no file of their own.
  std::string_view rest = file_name;
  std::string_view component;
  // For "blocks/toc.html/./" the first pass finds the component "." and drops it, the second finds
  // "toc.html", and the stem is "toc". A lone "." has no separator before it and ends the loop.
  for (;;) {
    while (!rest.empty() && separators.find(rest.back()) != std::string_view::npos) {
      rest.remove_suffix(1);
    }
    auto separator = rest.find_last_of(separators);
    component = separator == std::string_view::npos ? rest : rest.substr(separator + 1);
    if (component != "." || separator == std::string_view::npos) break;
    rest = rest.substr(0, separator);
  }
  if (component.empty() || component == "." || component == "..") return std::string(file_name);
  auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(component);
  return std::string(component.substr(0, dot));
}

std::string template_header_value(std::string_view text, std::string_view marker,
                                  std::string_view fallback) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // The line is taken off before it is tested, so `continue` goes on to the next one.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto at = line.find(marker);
    if (at == std::string_view::npos) continue;
    auto value = line.substr(at + marker.size());
    // "<!-- BLOCK_NAME: TOC -->" leaves " TOC -->", then " TOC ", then "TOC". A marker with
    // nothing after it gives an empty string, not the fallback.
    value = value.substr(0, value.find(marker));
    value = value.substr(0, value.find("-->"));
    return std::string(trim_unicode_whitespace(value));
  }
  return std::string(fallback);
}

json::Value preset_default_metadata(std::string_view html) {
  json::Value empty{json::Object{}};
  auto rest = header_line_rest(html, block_preset_marker);
  if (!rest) return empty;
  auto fields = split(*rest, '|');
  if (fields.size() <= 3) return empty;
  std::string joined;
  // The JSON may itself contain '|', so its pieces are joined again: a|b|c|{"x":"1|2"} splits into
  // five fields, and the last two become {"x":"1|2"}.
  for (std::size_t index = 3; index < fields.size(); ++index) {
    if (index > 3) joined += '|';
    joined.append(fields[index]);
  }
  auto parsed = json::parse(remove_all(trim_unicode_whitespace(joined), "-->"));
  return parsed ? std::move(*parsed) : empty;
}

std::vector<CreationProperty> creation_properties(std::string_view html) {
  auto rest = header_line_rest(html, creation_property_marker);
  if (!rest) return {};
  // The pieces below are views into this string, so it has to outlive the loop.
  auto list = remove_all(*rest, "-->");
  std::vector<CreationProperty> properties;
  // An empty list or a trailing comma still yields a piece, and so a property with an empty key.
  // "title|" keeps an empty label; only a piece without '|' takes its key as label.
  for (auto piece : split(list, ',')) {
    auto parts = split(piece, '|');
    CreationProperty property;
    property.key = std::string(trim_unicode_whitespace(parts[0]));
    property.label =
        parts.size() > 1 ? std::string(trim_unicode_whitespace(parts[1])) : property.key;
    properties.push_back(std::move(property));
  }
  return properties;
}

}  // namespace quorvane::assets
