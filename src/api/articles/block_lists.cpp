/*
 * Writes the block lists' answer records as JSON text by appending to one string, without building
 * a JSON value first. Each object starts as an opening brace, and the helpers add members in call
 * order, which therefore fixes the field order of the answer. Text goes through the JSON string
 * writer for escaping; nested values and arrays are appended by hand after their key.
 */
#include "api/articles/block_lists.hpp"

#include <string_view>

namespace quorvane::api::articles {
namespace {

void append_member(std::string& out, std::string_view key, std::string_view text) {
  // A length of 1 means that only the opening brace is there, so the first member gets no comma.
  // The caller must therefore start the string with exactly that one character.
  if (out.size() > 1) out += ',';
  json::append_string(out, key);
  out += ':';
  json::append_string(out, text);
}

// Leaves the member unfinished: the caller must append its value next, before any other key.
void append_key(std::string& out, std::string_view key) {
  if (out.size() > 1) out += ',';
  json::append_string(out, key);
  out += ':';
}

std::string to_json(const CreationPropertyEntry& property) {
  std::string out = "{";
  append_member(out, "key", property.key);
  append_member(out, "label", property.label);
  append_member(out, "value", property.value);
  return out + '}';
}

}  // namespace

std::string to_json(const BlockTypeWithInstances& entry) {
  std::string out = "{";
  append_member(out, "id", entry.id);
  append_member(out, "label", entry.label);
  append_member(out, "group", entry.group);
  append_member(out, "allowed_area", entry.allowed_area);
  append_key(out, "default_metadata");
  json::append_value(out, entry.default_metadata);
  append_key(out, "creation_properties");
  out += '[';
  for (std::size_t index = 0; index < entry.creation_properties.size(); ++index) {
    if (index > 0) out += ',';
    out += to_json(entry.creation_properties[index]);
  }
  out += ']';
  append_key(out, "instances");
  out += '[';
  for (std::size_t index = 0; index < entry.instances.size(); ++index) {
    if (index > 0) out += ',';
    out += std::to_string(entry.instances[index]);
  }
  return out + "]}";
}

std::string to_json(const CustomBlockEntry& entry) {
  std::string out = "{";
  append_member(out, "id", entry.id);
  append_member(out, "name", entry.name);
  append_member(out, "html", entry.html);
  append_member(out, "group", entry.group);
  append_member(out, "allowed_area", entry.allowed_area);
  return out + '}';
}

}  // namespace quorvane::api::articles
