#pragma once
// The table `file_assets` of a project database and its index. They are not
// made with the rest of the schema: the file library makes them the first time
// it is opened or a file is uploaded, so a site's database may or may not hold
// them.

#include <span>

#include "storage/connection.hpp"
#include "storage/schema_step.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Makes the table when it is missing and adds `storage_type` to a table made
// before that column existed. Fails with the database's text.
Status create_file_assets_table(Connection& db);

// The same, then the index on (project_id, category).
Status create_file_assets_table_and_index(Connection& db);

// Every step of both, in order: what a site's database may hold of them.
std::span<const SchemaStep> file_asset_schema_steps();

}  // namespace quorvane::storage
