#pragma once
// The template store in `global_assets.db` of the application-data folder:
// block types, page templates and editor presets shared by every project.
// Every routine opens its own connection on `folder` and closes it before it
// answers; none creates the folder. Failures are the database's own texts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/requests.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::assets {

// Opens the store and creates `custom_templates` and then `block_types`.
Result<storage::Connection> open_theme_db(const std::filesystem::path& folder);
// Opens the store (creating a missing file) without creating any table.
Result<storage::Connection> open_theme_db_without_tables(const std::filesystem::path& folder);

// The ids of `block_types` / `custom_templates`, sorted by bytes without
// duplicates. A store that cannot be opened, or lacks the table, lists none;
// a read that fails part-way fails with the database's text.
Result<std::vector<std::string>> list_block_type_ids(const std::filesystem::path& folder);
Result<std::vector<std::string>> list_custom_template_ids(const std::filesystem::path& folder);

struct BlockTypeText {
  std::string id;
  std::string name;
  std::string html;
  std::string group;
  std::string allowed_area;
};

// Inserts the block type or updates the existing row of its id in place, so
// the type keeps its number. The id is stored as given.
Status upsert_block_type(storage::Connection& db, const BlockTypeText& block);
// The same on a store whose tables exist, after normalising the id.
Status save_custom_block(const std::filesystem::path& folder, BlockTypeText block);
// Deletes the block type with exactly this id; no row is no error.
Status delete_custom_block(const std::filesystem::path& folder, std::string_view id);

Status save_custom_template(const std::filesystem::path& folder, std::string_view template_id,
                            std::string_view html);
Status delete_custom_template(const std::filesystem::path& folder, std::string_view template_id);

// Writes the built-in text of `file_name` back: a block template as its block
// type (header values read from it), "wp-like.html" as its page template. Any
// other name answers "Default HTML for '{}' not found." and opens nothing.
Status restore_default_block(const std::filesystem::path& folder, std::string_view file_name);

// Every block type in the order it was first stored; rows that cannot be read
// are left out. Fails with the database's text when the table is missing or a
// read fails part-way.
Result<std::vector<BlockTypeText>> list_editor_layout_blocks(const std::filesystem::path& folder);

// Writes every entry, all or nothing: "block" entries as block types (header
// values read from the text, the id as given), "editor_preset" entries as
// editor presets, any other kind as a page template.
Status sync_internal_templates(const std::filesystem::path& folder,
                               const std::vector<records::InternalTemplate>& templates);

}  // namespace quorvane::assets
