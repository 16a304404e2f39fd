#pragma once
// Reading what wrangler prints: the JSON array of a listing, the id of a
// resource it created, and the "key: value" lines of its plain listings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quorvane::cloud {

// From the first "[" to the last "]" of `text`, both included, when the "]"
// stands after the "["; otherwise the whole text. Neither trimmed nor checked.
std::string_view extract_json_array(std::string_view text);

// The last JSON object of `text`: searching back from the last "}", the first
// "{" from which the text up to that "}" reads as one object. Tools print warnings and banners
// before their JSON, which a reader of the whole text would take for a malformed answer.
std::optional<json::Value> last_json_object(std::string_view text);

// `text` without the terminal's control sequences ("ESC [ 31 m"): the tool
// colours its messages even into a pipe, and they are shown as plain text.
std::string without_terminal_codes(std::string_view text);

// The lines of `text` split at line feeds, a carriage return before each line
// feed dropped; no empty last line after a closing line feed.
std::vector<std::string_view> output_lines(std::string_view text);

// The first 8-4-4-4-12 run of hexadecimal digits (either case) and hyphens on
// the first line that holds one, as printed.
std::optional<std::string> find_uuid(std::string_view text);

// The text between `id = "` (or else `"id": "`) and the next double quote, on
// the first line where a marker is followed by a closing quote.
std::optional<std::string> find_quoted_id(std::string_view text);

// The values of the lines that, trimmed of Unicode white space, begin with
// `key` (for example "name:"): the trimmed line with every occurrence of `key`
// removed, trimmed again; empty values are left out.
std::vector<std::string> keyed_line_values(std::string_view text, std::string_view key);

// The string member `member` of the first element of the JSON array cut out of
// `output` whose member `match_member` equals one of `wanted` (exactly) and
// whose `member` is a text.
std::optional<std::string> find_listed_member(std::string_view output,
                                              std::string_view match_member,
                                              const std::vector<std::string_view>& wanted,
                                              std::string_view member);

}  // namespace quorvane::cloud
