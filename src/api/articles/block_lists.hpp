#pragma once
// The answer records of the block lists, written with their fields in
// declaration order.

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace quorvane::api::articles {

struct CreationPropertyEntry {
  std::string key;
  std::string label;
  std::string value;  // always empty: the interface fills it in
};

// One block type of the block manager with the project's instances of it.
struct BlockTypeWithInstances {
  std::string id;     // "userblock-" + id for a type that is not built in
  std::string label;  // "🛠️ " + name for a type that is not built in
  std::string group;
  std::string allowed_area;
  json::Value default_metadata;
  std::vector<CreationPropertyEntry> creation_properties;
  std::vector<std::int64_t> instances;  // ascending
};

// One block type of the layout editor.
struct CustomBlockEntry {
  std::string id;
  std::string name;
  std::string html;
  std::string group;
  std::string allowed_area;
};

std::string to_json(const BlockTypeWithInstances& entry);
std::string to_json(const CustomBlockEntry& entry);

}  // namespace quorvane::api::articles
