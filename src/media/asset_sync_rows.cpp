// The row half of an asset sync: the obsolete variant rows dropped and the
// created variants recorded, inside the caller's transaction.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/analyzer_support.hpp"
#include "media/asset_analyzer.hpp"
#include "media/asset_names.hpp"

namespace quorvane::media {
namespace {

using detail::Log;

// For a hash the dictionary lacks the subquery yields NULL, which equals nothing, so no row is
// deleted.
constexpr std::string_view delete_variant_sql =
    "DELETE FROM project_assets WHERE article_id = ?1 AND asset_id = (SELECT id FROM "
    "assets_dictionary WHERE asset_hash = ?2) AND size = ?3";
// OR IGNORE leaves an existing row alone on a uniqueness conflict, so an image already known keeps
// its id and its other columns.
constexpr std::string_view insert_hash_sql =
    "INSERT OR IGNORE INTO assets_dictionary (asset_hash) VALUES (?1)";
constexpr std::string_view select_hash_id_sql =
    "SELECT id FROM assets_dictionary WHERE asset_hash = ?1";
// On a uniqueness conflict REPLACE deletes the old row and inserts a new one, so a column not
// listed here would fall back to its default. The order of the columns must match the bind_all
// call in record_variant.
constexpr std::string_view record_variant_sql =
    "INSERT OR REPLACE INTO project_assets (article_id, asset_id, size, target_width, "
    "target_format, file_size, target_height) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Failures are ignored: a row left behind is replaced or removed by a later run.
void delete_variant_row(storage::Connection& connection, std::int64_t article_id,
                        const std::string& hash, std::int32_t size) {
  auto statement = connection.cached(delete_variant_sql);
  if (!statement) return;
  if (!statement->bind_all(article_id, hash, size)) return;
  (void)statement->run();
}

Status record_variant(storage::Connection& connection, const AssetSync& sync, Log& log,
                      const std::string& hash, const CreatedVariant& created) {
  {
    QV_TRY_ASSIGN(auto insert, connection.cached(insert_hash_sql));
    QV_TRY(insert.bind(1, hash));
    QV_TRY(insert.run());
  }
  std::int64_t asset_id = 0;
  {
    // The id is read back by hash because an ignored insert creates no row whose id could be used.
    QV_TRY_ASSIGN(auto select, connection.cached(select_hash_id_sql));
    QV_TRY(select.bind(1, hash));
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) return fail("Query returned no rows");
    QV_TRY_ASSIGN(asset_id, select.read_int64(0));
  }
  // SQLite integers are signed 64-bit, so a size above 9223372036854775807 cannot be stored. The
  // dictionary row may already have been inserted at this point; the caller's rollback takes it
  // back.
  if (!std::in_range<std::int64_t>(created.file_size))
    return fail(fmt::format("File size {} is out of range", created.file_size));
  const auto file_size = static_cast<std::int64_t>(created.file_size);
  {
    QV_TRY_ASSIGN(auto record, connection.cached(record_variant_sql));
    QV_TRY(record.bind_all(sync.article_id, asset_id, static_cast<std::int64_t>(created.size),
                           static_cast<std::int64_t>(created.width), sync.format_code, file_size,
                           static_cast<std::int64_t>(created.height)));
    QV_TRY(record.run());
  }
  const auto size = static_cast<std::int32_t>(created.size);
  log.print(fmt::format(
      "[asset_analyzer] Created optimized asset: Filename={}, Size={}, Width={}px, FileSize={} "
      "bytes",
      variant_asset_file_name(hash, size), size_name(size),
      static_cast<std::int64_t>(created.width), file_size));
  return {};
}

}  // namespace

// Deletions run before insertions: a variant that is both obsolete and created again, with the
// same hash and size, would otherwise lose its new row. The first variant that cannot be recorded
// ends the call, leaving the earlier changes pending in the caller's transaction.
Status record_asset_sync(storage::Connection& connection, const AssetSync& sync,
                         std::vector<std::string>& logs) {
  Log log(logs);
  for (const auto& [hash, size] : sync.obsolete_rows)
    delete_variant_row(connection, sync.article_id, hash, size);
  for (const auto& [hash, created] : sync.created)
    QV_TRY(record_variant(connection, sync, log, hash, created));
  // The flag decides, not the list: a batch may have run with its images set aside, leaving
  // nothing in `created`.
  if (sync.created_any)
    log.append(
        "[asset_analyzer] Batch resizing and metadata DB registration completed successfully.");
  return {};
}

}  // namespace quorvane::media
