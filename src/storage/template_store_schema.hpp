#pragma once
// The tables of the template store in `global_assets.db`. The definitions are
// shared by every command that creates them.

#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

inline constexpr std::string_view custom_templates_table_sql =
    "CREATE TABLE IF NOT EXISTS custom_templates (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "html TEXT NOT NULL)";
inline constexpr std::string_view block_types_table_sql =
    "CREATE TABLE IF NOT EXISTS block_types (block_id INTEGER PRIMARY KEY AUTOINCREMENT, id "
    "TEXT UNIQUE NOT NULL, name TEXT NOT NULL, html_template TEXT NOT NULL, block_group TEXT "
    "NOT NULL, allowed_area TEXT NOT NULL)";
inline constexpr std::string_view editor_block_presets_table_sql =
    "CREATE TABLE IF NOT EXISTS editor_block_presets (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "html TEXT NOT NULL)";

// `custom_templates` and then `block_types`, as the store opens itself.
Status create_template_store_tables(Connection& db);

}  // namespace quorvane::storage
