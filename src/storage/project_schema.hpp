#pragma once
// The schema of a project's `project_local.db`: nine tables, four indexes and
// the two seeded taxonomies, created or brought up to date in one transaction.

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Creates the schema on `db` or upgrades an older one; changes nothing on a
// current one. Runs in one "BEGIN DEFERRED" transaction: on failure nothing of
// it stays and the database's text is answered. An ALTER that adds a later
// column is ignored only when the column exists already.
Status create_project_schema(Connection& db);

// The same on the project database of `project_name`, which is created when
// missing (its folder must exist).
Status initialize_project_database(std::string_view project_name);

}  // namespace quorvane::storage
