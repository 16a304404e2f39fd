/*
 * Keeps the log of applied updates in SQLite and renders its entries as JSON. Writer and reader
 * both open their own connection through open_update_history_db, which creates the table if
 * needed, so neither depends on an earlier call.
 */
#include "updater/update_history.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>

#include "json/value.hpp"
#include "storage/databases.hpp"
#include "support/unix_time.hpp"

namespace quorvane::updater {

std::string without_query(std::string_view url) {
  // Without a "?" find gives npos, and substr then takes the whole address.
  return std::string(url.substr(0, url.find('?')));
}

Result<storage::Connection> open_update_history_db() {
  QV_TRY_ASSIGN(auto db, storage::open_global_db());
  QV_TRY(db.execute(app_update_history_table_sql));
  return db;
}

Status record_applied_update(std::string_view version, std::string_view download_url) {
  QV_TRY_ASSIGN(auto db, open_update_history_db());
  const std::int64_t now = unix_now();
  QV_TRY_ASSIGN(auto insert,
                db.prepare("INSERT INTO app_update_history (version, download_url, applied_at) "
                           "VALUES (?1, ?2, ?3)"));
  QV_TRY(insert.bind(1, version));
  // The query is cut here, before the insert, so a caller may pass the full download address.
  QV_TRY(insert.bind(2, without_query(download_url)));
  QV_TRY(insert.bind(3, now));
  return insert.run();
}

Result<std::vector<AppliedUpdate>> applied_updates() {
  QV_TRY_ASSIGN(auto db, open_update_history_db());
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT id, version, download_url, applied_at FROM "
                                        "app_update_history ORDER BY id DESC"));
  std::vector<AppliedUpdate> entries;
  while (true) {
    QV_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    // SQLite's declared column types do not force the type of a stored value, so each row is
    // checked before it is read.
    if (select.column_type(0) != SQLITE_INTEGER || select.column_type(1) != SQLITE_TEXT ||
        select.column_type(2) != SQLITE_TEXT || select.column_type(3) != SQLITE_INTEGER) {
      continue;
    }
    entries.push_back({select.column_int64(0), select.column_bytes(1), select.column_bytes(2),
                       select.column_int64(3)});
  }
  return entries;
}

std::string to_json(const AppliedUpdate& entry) {
  // Doubled braces are fmt's escape for a single one.
  std::string out = fmt::format(R"({{"id":{},"version":)", entry.id);
  json::append_string(out, entry.version);
  out += R"(,"download_url":)";
  json::append_string(out, entry.download_url);
  out += fmt::format(R"(,"applied_at":{}}})", entry.applied_at);
  return out;
}

}  // namespace quorvane::updater
