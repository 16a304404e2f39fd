#pragma once
// How a page is put together from blocks: header area, body columns, footer area,
// and the configuration of every block the areas name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "records/text_map.hpp"

namespace quorvane::records {

struct LayoutRow {
  std::vector<std::string> blocks;

  friend bool operator==(const LayoutRow&, const LayoutRow&) = default;
};

struct LayoutColumn {
  std::string width;  // required
  std::vector<std::string> blocks;
  std::vector<LayoutRow> rows;

  friend bool operator==(const LayoutColumn&, const LayoutColumn&) = default;
};

struct BlockConfig {
  std::string id;        // required
  bool visible = false;  // required
  std::optional<std::string> design_html;
  TextMap metadata;

  friend bool operator==(const BlockConfig&, const BlockConfig&) = default;
};

struct LayoutConfig {
  std::string id = "default";
  std::string name = "Default";
  std::int32_t site_max_width = 1200;
  std::vector<std::string> header_blocks;
  std::vector<std::string> footer_blocks;
  std::vector<LayoutRow> header_rows;
  std::vector<LayoutRow> footer_rows;
  std::vector<LayoutColumn> columns;  // required
  std::vector<BlockConfig> blocks;    // required
  std::optional<std::string> custom_template_html;
  std::optional<std::string> bg_image;
  std::optional<std::string> bg_size;
  std::optional<std::string> bg_repeat;
  std::optional<std::string> bg_attachment;
  std::optional<std::string> custom_theme;
  std::optional<std::string> favicon;

  friend bool operator==(const LayoutConfig&, const LayoutConfig&) = default;
};

// Named forms of the generic routines of records.hpp.
Result<LayoutConfig> layout_config_from_value(const json::Value& value);
void write_layout_config_json(const LayoutConfig& layout, std::string& out);
// The members come out in ascending key order once the value is written.
json::Value layout_config_to_value(const LayoutConfig& layout);

}  // namespace quorvane::records
