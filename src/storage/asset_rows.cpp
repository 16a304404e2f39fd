/*
 * Removes an asset's rows in two deletes run one after the other. The links must go first, because
 * their delete finds the asset's id through the dictionary row that the second one removes.
 */
#include "storage/asset_rows.hpp"

#include <array>

namespace quorvane::storage {
namespace {

constexpr std::array<std::string_view, 2> forget_asset_sql = {
    "DELETE FROM project_assets WHERE asset_id = (SELECT id FROM assets_dictionary WHERE "
    "asset_hash = ?1)",
    "DELETE FROM assets_dictionary WHERE asset_hash = ?1"};

Status run_with_hash(Connection& project, std::string_view sql, std::string_view asset_hash) {
  QV_TRY_ASSIGN(auto statement, project.prepare(sql));
  QV_TRY(statement.bind(1, asset_hash));
  return statement.run();
}

}  // namespace

Status forget_asset(Connection& project, std::string_view asset_hash) {
  Status first_failure;
  for (const std::string_view sql : forget_asset_sql) {
    auto done = run_with_hash(project, sql, asset_hash);
    // first_failure starts as success and takes the first error; from then on it tests false, so a
    // later error does not replace it.
    if (!done && first_failure) first_failure = std::move(done);
  }
  return first_failure;
}

}  // namespace quorvane::storage
