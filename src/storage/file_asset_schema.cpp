#include "storage/file_asset_schema.hpp"

#include <array>

namespace quorvane::storage {
namespace {

// The table's text is kept as sites' databases hold it: a restore compares
// their schema with the one these steps make.
constexpr std::array<SchemaStep, 3> steps = {{
    {R"(CREATE TABLE IF NOT EXISTS file_assets (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            project_id INTEGER NOT NULL,
            file_hash TEXT NOT NULL,
            original_name TEXT NOT NULL,
            extension TEXT NOT NULL,
            category TEXT NOT NULL,
            storage_type TEXT NOT NULL DEFAULT 'r2',
            file_size INTEGER NOT NULL,
            created_at INTEGER NOT NULL
        );)",
     false},
    {"ALTER TABLE file_assets ADD COLUMN storage_type TEXT NOT NULL DEFAULT 'r2'", true},
    {"CREATE INDEX IF NOT EXISTS idx_file_assets_project_cat ON file_assets (project_id, "
     "category);",
     false},
}};

constexpr std::size_t table_steps = 2;

}  // namespace

Status create_file_assets_table(Connection& db) {
  return run_steps(db, std::span(steps).first(table_steps));
}

Status create_file_assets_table_and_index(Connection& db) {
  return run_steps(db, steps);
}

std::span<const SchemaStep> file_asset_schema_steps() {
  return steps;
}

}  // namespace quorvane::storage
