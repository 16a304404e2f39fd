#pragma once
// Reading a template's file name and its header comment lines
// ("<!-- BLOCK_NAME: 目次 (TOC) -->" and the like). White space is Unicode
// white space throughout.

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quorvane::assets {

inline constexpr std::string_view block_name_marker = "BLOCK_NAME:";
inline constexpr std::string_view block_group_marker = "BLOCK_GROUP:";
inline constexpr std::string_view allowed_area_marker = "ALLOWED_AREA:";
inline constexpr std::string_view block_preset_marker = "BLOCK_PRESET:";
inline constexpr std::string_view creation_property_marker = "CREATION_PROPERTY:";

inline constexpr std::string_view default_block_group = "design";
inline constexpr std::string_view default_allowed_area = "body";

// The last path component ('/' or '\\', trailing separators and "." components
// skipped) without its final extension; the whole component when it has no
// dot or its only dot is its first character; the name itself when there is
// no such component or it is "..".
std::string template_file_stem(std::string_view file_name);

// The value of the first line holding `marker`: the text after the marker (up
// to a second occurrence on that line), cut at its first "-->", trimmed; may
// be empty. `fallback` when no line holds the marker.
std::string template_header_value(std::string_view text, std::string_view marker,
                                  std::string_view fallback);

// The default settings of the first "BLOCK_PRESET:" line: its fourth and later
// '|'-separated fields parsed as JSON. The empty object when there is no such
// line, it has three fields or fewer, or the JSON does not parse.
json::Value preset_default_metadata(std::string_view html);

struct CreationProperty {
  std::string key;
  std::string label;
};

// The properties of the first "CREATION_PROPERTY:" line: comma-separated
// "key|label" pieces (label defaults to the key). Empty without such a line.
std::vector<CreationProperty> creation_properties(std::string_view html);

}  // namespace quorvane::assets
