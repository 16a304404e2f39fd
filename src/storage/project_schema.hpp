#pragma once
// The schema of a project's `project_local.db`: nine tables, five indexes and
// the two seeded taxonomies, created or brought up to date in one transaction.

#include <string>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Creates the schema on `db` or upgrades an older one; changes nothing on a
// current one, which it only reads: when `db` holds every table, index and
// column of the schema and both seeded taxonomies, nothing is run or written.
// Otherwise runs in one "BEGIN DEFERRED" transaction: on failure nothing of
// it stays and the database's text is answered. An ALTER that adds a later
// column is ignored only when the column exists already.
Status create_project_schema(Connection& db);

struct TableColumns {
  std::string table;
  std::vector<std::string> columns;
};

// The tables and columns a database must hold to serve as a project database:
// those the schema creates, less the columns an upgrade adds to an older
// database (opening the site adds them). Built once from the schema itself, run
// on an in-memory database; fails only when SQLite cannot run it there.
Result<std::vector<TableColumns>> required_project_tables();

// Checks that `db` holds every table and column of required_project_tables().
// Fails with "it has no table articles", "its table articles has no column
// slug" or the database's text.
Status check_project_tables(Connection& db);

// Checks that `db` holds nothing of its own: every table, index, view and
// trigger in its schema is one the program makes in a site's database, by the
// schema above or on demand (the file library's table), with the same
// definition (a table may lack the columns an upgrade adds, as an older
// database does; the layout of its text does not count). Fails with "it holds the trigger t, which
// this program does not make", "its index i is not the one this program makes" or the database's
// text.
Status check_project_schema_objects(Connection& db);

// The same on the project database of `project_name`, which is created when
// missing (its folder must exist).
Status initialize_project_database(std::string_view project_name);

}  // namespace quorvane::storage
