/*
 * Lists block types, and numbers, stores, lists and deletes their instances, through SQL on the
 * given connection. A new number comes from reading the highest one and adding one; the read and
 * the insert are separate statements, so the caller's write transaction has to cover both. The two
 * list readers treat trouble in two ways: a row with an unexpected column type is skipped, while a
 * failing step ends the whole read.
 */
#include "storage/block_instances.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

namespace quorvane::storage {
namespace {

Result<std::int64_t> highest_instance_number(Connection& db, std::int64_t block_id) {
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT COALESCE(MAX(instance_number), 0) FROM "
                                        "block_instances WHERE block_id = ?1"));
  QV_TRY(select.bind(1, block_id));
  QV_TRY_ASSIGN(bool found, select.step());
  // MAX without GROUP BY yields one row even when nothing matches, and COALESCE makes it 0, so a
  // type's first instance gets number 1; this return is only a fallback.
  if (!found) return 0;
  return select.read_int64(0);
}

Result<std::int64_t> next_instance_number(Connection& db, std::int64_t block_id) {
  QV_TRY_ASSIGN(const std::int64_t highest, highest_instance_number(db, block_id));
  // Tested before the addition, since signed overflow is undefined in C++.
  if (highest == std::numeric_limits<std::int64_t>::max()) {
    return fail(fmt::format("Instance number overflow for block type number {}", block_id));
  }
  // With instances 1, 2 and 3 the next is 4. After deleting 2 it is still 4, but after deleting 3
  // the number 3 is given out again.
  return highest + 1;
}

// A plain INSERT fails rather than overwrite a row that exists.
Status insert_instance(Connection& db, std::int64_t block_id, std::int64_t number,
                       std::string_view settings_json) {
  QV_TRY_ASSIGN(auto insert, db.prepare("INSERT INTO block_instances (block_id, "
                                        "instance_number, settings_json) VALUES (?1, ?2, ?3)"));
  QV_TRY(insert.bind_all(block_id, number, settings_json));
  return insert.run();
}

// The current row of `select`; none when a column does not read as its type.
std::optional<StoredBlockType> read_block_type_row(Statement& select) {
  auto block_id = select.read_int64(0);
  auto id = select.read_text(1);
  auto name = select.read_text(2);
  auto html = select.read_text(3);
  auto group = select.read_text(4);
  auto area = select.read_text(5);
  // read_text accepts only TEXT, so a NULL in one of these columns is enough to drop the row.
  if (!block_id || !id || !name || !html || !group || !area) return std::nullopt;
  return StoredBlockType{*block_id,        std::move(*id),    std::move(*name),
                         std::move(*html), std::move(*group), std::move(*area)};
}

}  // namespace

Result<std::vector<StoredBlockType>> read_block_types(Connection& global) {
  QV_TRY_ASSIGN(auto select, global.prepare("SELECT block_id, id, name, html_template, "
                                            "block_group, allowed_area FROM block_types ORDER BY "
                                            "block_id ASC"));
  std::vector<StoredBlockType> types;
  for (;;) {
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) break;
    if (auto type = read_block_type_row(select)) types.push_back(std::move(*type));
  }
  return types;
}

Result<InstanceNumbers> read_instance_numbers(Connection& project) {
  QV_TRY_ASSIGN(auto select, project.prepare("SELECT block_id, instance_number FROM "
                                             "block_instances ORDER BY instance_number ASC"));
  InstanceNumbers numbers;
  for (;;) {
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) break;
    auto block_id = select.read_int64(0);
    auto number = select.read_int64(1);
    if (!block_id || !number) continue;
    // The query's order makes each list ascending even though rows of different types are
    // interleaved. A type without a readable instance gets no entry.
    numbers[*block_id].push_back(*number);
  }
  return numbers;
}

Result<std::int64_t> insert_next_block_instance(Connection& project, std::int64_t block_id,
                                                std::string_view settings_json) {
  QV_TRY_ASSIGN(const std::int64_t next, next_instance_number(project, block_id));
  QV_TRY(insert_instance(project, block_id, next, settings_json));
  return next;
}

Status delete_block_instance(Connection& project, std::int64_t block_id,
                             std::int64_t instance_number) {
  QV_TRY_ASSIGN(auto remove, project.prepare("DELETE FROM block_instances WHERE "
                                             "block_id = ?1 AND instance_number = ?2"));
  QV_TRY(remove.bind_all(block_id, instance_number));
  // A DELETE that matches no row still finishes normally, so a missing instance counts as success.
  return remove.run();
}

}  // namespace quorvane::storage
