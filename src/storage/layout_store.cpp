/*
 * Moves layouts between records and the tables article_layouts and block_instances. A save turns
 * the layout into one row of texts, then splits each block's id into a type name and an instance
 * number and looks the name up in a map that must be read from the global database beforehand.
 * Reading gives the site-wide row back as parsed JSON, not as a record. No transaction is opened
 * here, so grouping the writes is up to the caller.
 */
#include "storage/layout_store.hpp"

#include <fmt/format.h>

#include <charconv>

#include "json/value.hpp"

namespace quorvane::storage {
namespace {

// Falls back to 1 rather than failing: "+2" gives 2, while "", "2x", "++2" and a number too large
// for 64 bits all give 1. "0" stays 0.
std::int64_t instance_number_of(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '-' || piece.front() == '+') return 1;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return 1;
  return value;
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

Result<BlockTypeMap> read_block_type_map(Connection& global) {
  QV_TRY_ASSIGN(auto select, global.prepare("SELECT id, block_id FROM block_types"));
  BlockTypeMap map;
  for (;;) {
    QV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    auto id = select.read_text(0);
    auto number = select.read_int64(1);
    if (!id || !number) continue;
    map.insert_or_assign(std::move(*id), *number);
  }
  return map;
}

Result<std::int64_t> block_type_number(Connection& global, std::string_view block_type) {
  QV_TRY_ASSIGN(auto select, global.cached("SELECT block_id FROM block_types WHERE id = ?1"));
  QV_TRY(select.bind(1, block_type));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return fail("Query returned no rows");
  return select.read_int64(0);
}

BlockInstanceId split_block_instance_id(std::string_view id, BlockFamilies families) {
  std::size_t last_hyphen = id.rfind('-');
  BlockInstanceId split;
  if (last_hyphen == std::string_view::npos) {
    split.instance_number = instance_number_of(id);
  } else {
    split.block_type = std::string(id.substr(0, last_hyphen));
    split.instance_number = instance_number_of(id.substr(last_hyphen + 1));
  }
  // The number is already cut off here: "form-block-contact-3" has become ("form-block-contact",
  // 3) and folds to "form-block". "taxonomy-2" is ("taxonomy", 2) by now and needs no folding.
  if (families == BlockFamilies::as_named) return split;
  if (split.block_type.starts_with("taxonomy-")) {
    split.block_type = "taxonomy";
  } else if (split.block_type.starts_with("form-block-")) {
    split.block_type = "form-block";
  }
  return split;
}

Result<std::optional<json::Value>> read_site_layout(Connection& db) {
  QV_TRY_ASSIGN(auto select,
                db.prepare("SELECT layouts_json FROM article_layouts WHERE article_id = -1"));
  QV_TRY_ASSIGN(const bool has_row, select.step());
  if (!has_row) return std::nullopt;
  auto text = select.read_text(0);
  // From here on a failure means no layout, not an error: a column that cannot be read as text and
  // a text that does not parse give the same answer as a missing row.
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::string layout_json_text(const records::LayoutConfig& layout) {
  return json::write(records::layout_config_to_value(layout));
}

// An unset member is written as null rather than left out, so the object has the same four keys
// for every layout.
std::string background_json_text(const records::LayoutConfig& layout) {
  json::Object background;
  background.emplace("bg_attachment", optional_text(layout.bg_attachment));
  background.emplace("bg_image", optional_text(layout.bg_image));
  background.emplace("bg_repeat", optional_text(layout.bg_repeat));
  background.emplace("bg_size", optional_text(layout.bg_size));
  return json::write(json::Value(std::move(background)));
}

std::string settings_json_text(const records::TextMap& metadata) {
  json::Object settings;
  for (const auto& [key, value] : metadata) settings.emplace(key, value);
  return json::write(json::Value(std::move(settings)));
}

Status save_layout_and_block_instances(Connection& db, const BlockTypeMap& block_types,
                                       std::int64_t article_id,
                                       const std::optional<records::LayoutConfig>& layout,
                                       std::vector<std::string>& log) {
  if (!layout) return {};
  {
    QV_TRY_ASSIGN(auto insert,
                  db.cached("INSERT OR REPLACE INTO article_layouts (article_id, layouts_json, "
                            "background_json, custom_theme) VALUES (?1, ?2, ?3, ?4)"));
    QV_TRY(insert.bind_all(article_id, layout_json_text(*layout), background_json_text(*layout),
                           layout->custom_theme));
    QV_TRY(insert.run());
  }
  for (const auto& block : layout->blocks) {
    auto id = split_block_instance_id(block.id);
    auto type = block_types.find(id.block_type);
    if (type == block_types.end()) continue;  // unknown types are skipped silently
    // The row's key is block type and instance number, without the article, so saving the same
    // pair again, from this layout or another, replaces its settings. Rows of blocks no longer in
    // the layout stay in place.
    QV_TRY_ASSIGN(auto insert,
                  db.cached("INSERT OR REPLACE INTO block_instances (block_id, instance_number, "
                            "settings_json) VALUES (?1, ?2, ?3)"));
    QV_TRY(insert.bind_all(type->second, id.instance_number, settings_json_text(block.metadata)));
    QV_TRY(insert.run());
    // The line is added as soon as its row is written, so after a failure further on the log still
    // names rows that the caller's rollback takes back.
    log.push_back(fmt::format("[project_creator] Saved block_instance. Name: {}, No: {}",
                              id.block_type, id.instance_number));
  }
  return {};
}

}  // namespace quorvane::storage
