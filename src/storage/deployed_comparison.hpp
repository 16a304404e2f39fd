#pragma once
// The comparison of a project's live database with its last deployed copy: the
// copies in the project's `backups` folder, the whole-site report and the
// per-article field report. Nothing here writes to either database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

inline constexpr std::string_view deployed_copy_prefix = "project_local_deployed_";
inline constexpr std::string_view backups_folder = "backups";
// The schema name under which the copy is attached to a live connection.
inline constexpr std::string_view deployed_schema = "deployed";

// The newest plain copy in `project_folder`/backups: the greatest file name among
// the regular files (links followed) named "project_local_deployed_…" ending in
// ".db". Compressed copies never qualify. None when the folder is missing,
// unreadable or holds no copy; unreadable entries are passed over.
std::optional<std::filesystem::path> newest_deployed_copy(
    const std::filesystem::path& project_folder);

// CR LF pairs become LF (a lone CR stays), then Unicode white space is trimmed
// from both ends.
std::string normalize_line_endings(std::string_view text);

// {"blocks": …, "rows": …} of the first column whose "width" is exactly "1fr"
// (null for a missing member); none when the text does not parse or has no such
// column.
std::optional<json::Value> normalize_layout_json(std::string_view layout_json);

// Attaches `copy` read-only under the schema name `deployed`, its path bound as
// a URI value. Fails with the database's text, or when the copy did not attach
// read-only.
Status attach_deployed_copy(Connection& db, const std::filesystem::path& copy);

// The global checks on a connection with the copy attached; each answers the
// database's text on failure or when its query gives no row.
// The site-wide layout row (article -1) differs, including a row on one side only.
Result<bool> site_layout_changed(Connection& db);
Result<bool> block_instance_count_changed(Connection& db);
// Some live instance has no deployed instance with the same key and settings;
// with equal counts this catches replaced instances too.
Result<bool> block_settings_changed(Connection& db);

// The DeployDiffReport of `project_name`: {changed, deleted, is_global_changed}.
// Fails when the project database is missing ("Database file not found at: …"),
// the folder cannot be resolved, the copy cannot be attached, or a query that
// names the copy's tables cannot be prepared or stepped.
Result<json::Value> compare_with_deployed_copy(std::string_view project_name);

// One article as loaded for the field comparison: each compared field, in the
// order in which the report lists them, as the report shows it (booleans for
// the flags, normalised content, the layout's theme). NULL and unreadable
// columns take their defaults.
struct ArticleSnapshot {
  std::int64_t id = 0;
  std::vector<json::Value> fields;
};

using ArticleSnapshots = std::unordered_map<std::int64_t, ArticleSnapshot>;

// The listed articles of `db`, by id. Fails with the database's text, also when
// an id, slug or title cannot be read.
Result<ArticleSnapshots> load_articles_by_ids(Connection& db, const std::vector<std::int64_t>& ids);

// The array of ArticleFieldDiff for `ids` (in their order, repeats included).
// Fails when the project database is missing or unreadable; a missing or
// unreadable copy makes every local article new.
Result<json::Value> compare_articles_with_deployed_copy(std::string_view project_name,
                                                        const std::vector<std::int64_t>& ids);

}  // namespace quorvane::storage
