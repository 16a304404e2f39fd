#pragma once
// Reading the site-wide layout; writing a layout row and the block instances
// of its blocks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/layout.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Block type text id → block type number (`block_types` of global_assets.db).
using BlockTypeMap = std::map<std::string, std::int64_t, std::less<>>;

// Reads the map from an open global database; rows that cannot be read as
// (text, integer) are left out. A failing query (no `block_types`) is an error.
Result<BlockTypeMap> read_block_type_map(Connection& global);

// The number of the block type `block_type` in an open global database; fails
// with "Query returned no rows" when it knows no such type, or with the
// database's text.
Result<std::int64_t> block_type_number(Connection& global, std::string_view block_type);

struct BlockInstanceId {
  std::string block_type;
  std::int64_t instance_number = 1;
};

// Whether the families of block types are folded into one type each:
// "taxonomy-…" → "taxonomy", "form-block-…" → "form-block". The site layout of a
// new project folds them; an article's save looks the type up as it is named.
enum class BlockFamilies : unsigned char { folded, as_named };

// Splits "custom-html-2" into ("custom-html", 2): the number is the last
// hyphen-separated piece read as a decimal number with an optional "+" (1 when
// it is not one), the type the rest (empty for an id without a hyphen).
BlockInstanceId split_block_instance_id(std::string_view id,
                                        BlockFamilies families = BlockFamilies::folded);

// The site-wide layout: the layout text of row -1 of article_layouts, parsed,
// when it is a JSON object. None when there is no such row or its text is not
// a JSON object; fails with the database's text when the row cannot be read.
Result<std::optional<json::Value>> read_site_layout(Connection& db);

// The three texts of a layout row.
std::string layout_json_text(const records::LayoutConfig& layout);
std::string background_json_text(const records::LayoutConfig& layout);
std::string settings_json_text(const records::TextMap& metadata);

// Writes the layout row of `article_id` (-1: site-wide) and the settings of each
// block whose type `block_types` knows, appending a line per instance to `log`.
// Nothing happens for an absent layout. Runs inside the caller's transaction.
Status save_layout_and_block_instances(Connection& db, const BlockTypeMap& block_types,
                                       std::int64_t article_id,
                                       const std::optional<records::LayoutConfig>& layout,
                                       std::vector<std::string>& log);

}  // namespace quorvane::storage
