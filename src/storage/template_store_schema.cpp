/*
 * Creates the two tables in order, stopping at the first failure; tables that exist already are
 * left alone.
 */
#include "storage/template_store_schema.hpp"

namespace quorvane::storage {

Status create_template_store_tables(Connection& db) {
  QV_TRY(db.execute(custom_templates_table_sql));
  return db.execute(block_types_table_sql);
}

}  // namespace quorvane::storage
