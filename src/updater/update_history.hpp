#pragma once
// The record of applied updates: the table `app_update_history` of
// `global_assets.db`, created on every open.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::updater {

inline constexpr std::string_view app_update_history_table_sql =
    "CREATE TABLE IF NOT EXISTS app_update_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "version TEXT NOT NULL, download_url TEXT NOT NULL, applied_at INTEGER NOT NULL)";

struct AppliedUpdate {
  std::int64_t id = 0;
  std::string version;
  std::string download_url;
  std::int64_t applied_at = 0;  // seconds since 1970-01-01 UTC
};

// The entry's JSON object, members in the order above.
std::string to_json(const AppliedUpdate& entry);

// The address up to its first "?": the query may carry an access key, which is
// never stored, shown or logged.
std::string without_query(std::string_view url);

// `global_assets.db` of the application-data folder with the table in place.
Result<storage::Connection> open_update_history_db();

// Records `version` from `download_url` (without its query) at the current time.
Status record_applied_update(std::string_view version, std::string_view download_url);

// Every readable entry, newest first; rows of other column types are left out.
Result<std::vector<AppliedUpdate>> applied_updates();

}  // namespace quorvane::updater
