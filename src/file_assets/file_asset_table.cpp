/*
 * Reads, adds and deletes the rows that say which copies of files a project has. Listing selects
 * by project and optional category, while the lookup of a storage type and the deletion share one
 * condition that picks out a stored copy, so both work on the same rows. Values reach SQL as bound
 * parameters; the statement text itself is joined from constants. The table has to exist
 * beforehand, because nothing here creates it.
 */
#include "file_assets/file_asset_table.hpp"

#include <sqlite3.h>

#include "storage/unicode_text.hpp"

namespace quorvane::file_assets {

namespace {

// The column order is a contract with read_row, which fetches by index 0 to 8.
constexpr std::string_view select_sql =
    "SELECT id, project_id, file_hash, original_name, extension, category, storage_type, "
    "file_size, created_at FROM file_assets WHERE project_id = ?1";

constexpr std::string_view insert_sql =
    "INSERT INTO file_assets (project_id, file_hash, original_name, extension, category, "
    "storage_type, file_size, created_at)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// SQLite may hold a value of another type than the column declares, so each is checked before it
// is used. One wrong type, a NULL or text that is not UTF-8 drops the whole row.
std::optional<FileAsset> read_row(const storage::Statement& row) {
  auto integer = [&](int column) -> std::optional<std::int64_t> {
    if (row.column_type(column) != SQLITE_INTEGER) return std::nullopt;
    return row.column_int64(column);
  };
  auto text = [&](int column) -> std::optional<std::string> {
    if (row.column_type(column) != SQLITE_TEXT) return std::nullopt;
    std::string value = row.column_bytes(column);
    if (!storage::is_valid_utf8(value)) return std::nullopt;
    return value;
  };
  auto id = integer(0), project_id = integer(1), file_size = integer(7), created_at = integer(8);
  auto hash = text(2), name = text(3), extension = text(4), category = text(5), type = text(6);
  if (!id || !project_id || !file_size || !created_at || !hash || !name || !extension ||
      !category || !type) {
    return std::nullopt;
  }
  return FileAsset{*id,
                   *project_id,
                   std::move(*hash),
                   std::move(*name),
                   std::move(*extension),
                   std::move(*category),
                   std::move(*type),
                   *file_size,
                   *created_at};
}

}  // namespace

Result<std::vector<FileAsset>> list_file_assets(storage::Connection& db, std::int64_t project_id,
                                                const std::optional<std::string>& category) {
  std::string sql(select_sql);
  std::optional<std::string_view> filter;
  if (category && *category != "all") {
    std::string_view trimmed = storage::trim_unicode_whitespace(*category);
    if (!trimmed.empty()) filter = trimmed;
  }
  // The second parameter exists only in the filtered text, so it is bound under the same condition
  // below.
  if (filter) sql += " AND category = ?2";
  sql += " ORDER BY id DESC";

  QV_TRY_ASSIGN(storage::Statement select, db.prepare(sql));
  QV_TRY(select.bind(1, project_id));
  if (filter) QV_TRY(select.bind(2, *filter));
  std::vector<FileAsset> assets;
  while (select.step().value_or(false)) {
    if (auto asset = read_row(select)) assets.push_back(std::move(*asset));
  }
  return assets;
}

Result<FileAsset> insert_file_asset(storage::Connection& db, FileAsset asset) {
  QV_TRY_ASSIGN(storage::Statement insert, db.prepare(insert_sql));
  QV_TRY(insert.bind_all(asset.project_id, asset.file_hash, asset.original_name, asset.extension,
                         asset.category, asset.storage_type, asset.file_size, asset.created_at));
  QV_TRY(insert.run());
  // Read straight after the insert, on the same connection: another insert in between would change
  // the answer.
  asset.id = db.last_insert_rowid();
  return asset;
}

// The rows of one stored copy: its hash, extension and category name it, so a
// copy of the same bytes under another name keeps its rows.
constexpr std::string_view copy_rows_condition =
    "project_id = ?1 AND file_hash = ?2 AND extension = ?3 AND category = ?4";

// A failure to prepare, bind or step looks the same as no row; delete_file_asset then takes the
// copy for one in R2.
std::optional<std::string> find_storage_type(storage::Connection& db, const StoredCopy& copy) {
  auto select = db.prepare(std::string("SELECT storage_type FROM file_assets WHERE ") +
                           std::string(copy_rows_condition));
  if (!select || !select->bind_all(copy.project_id, copy.file_hash, copy.extension, copy.category))
    return std::nullopt;
  auto has_row = select->step();
  // The column may be looked at only once step has delivered a row, hence this order of tests.
  if (!has_row || !*has_row || select->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return select->column_bytes(0);
}

Result<std::int64_t> delete_file_asset_rows(storage::Connection& db, const StoredCopy& copy) {
  QV_TRY_ASSIGN(
      storage::Statement remove,
      db.prepare(std::string("DELETE FROM file_assets WHERE ") + std::string(copy_rows_condition)));
  QV_TRY(remove.bind_all(copy.project_id, copy.file_hash, copy.extension, copy.category));
  QV_TRY(remove.run());
  // Counts the rows of the DELETE just run; 0 is a success too, as when a copy had no row.
  return db.changes();
}

}  // namespace quorvane::file_assets
