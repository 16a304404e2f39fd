#pragma once
// One statement of a schema, and the running of a list of them.

#include <span>
#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

struct SchemaStep {
  std::string_view sql;
  bool adds_column;  // an upgrade step: "duplicate column name" means done already
};

// Runs `steps` in order on `db`, stopping at the first failure, whose text it
// answers; an ALTER that adds a column the table has already is no failure.
inline Status run_steps(Connection& db, std::span<const SchemaStep> steps) {
  for (const SchemaStep& step : steps) {
    auto done = db.execute(step.sql);
    if (!done && !(step.adds_column && done.error().starts_with("duplicate column name")))
      return done;
  }
  return {};
}

}  // namespace quorvane::storage
