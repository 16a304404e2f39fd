#pragma once
// The block types of the template store (global_assets.db) and the numbered
// instances of them that a project keeps (its own database). The two are
// joined by the type's number.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

struct StoredBlockType {
  std::int64_t block_id = 0;
  std::string id;
  std::string name;
  std::string html;
  std::string group;
  std::string allowed_area;
};

// Every block type of an open global database in the order it was first stored.
// A row whose columns do not read as their types is left out; a query that
// cannot be prepared (no `block_types`) or a step that fails part-way fails
// with the database's text, so a half-read store is never answered as whole.
Result<std::vector<StoredBlockType>> read_block_types(Connection& global);

// Block type number → the numbers of its instances in the project, ascending.
using InstanceNumbers = std::map<std::int64_t, std::vector<std::int64_t>>;

// The instance numbers of an open project database. Unreadable rows are left
// out; a failing query or step fails with the database's text.
Result<InstanceNumbers> read_instance_numbers(Connection& project);

// Stores a new instance of block type `block_id` with `settings_json` as it
// stands, numbered one above the highest number the type has (1 for the first),
// and answers that number. Runs inside the caller's write transaction (begun
// IMMEDIATE), which the read and the insert share, so two registrations never
// receive the same number. Fails with "Instance number overflow for block type
// number {block_id}" past the largest number, or with the database's text.
Result<std::int64_t> insert_next_block_instance(Connection& project, std::int64_t block_id,
                                                std::string_view settings_json);

// Deletes that instance; no such instance is no error. Fails with the
// database's text.
Status delete_block_instance(Connection& project, std::int64_t block_id,
                             std::int64_t instance_number);

}  // namespace quorvane::storage
