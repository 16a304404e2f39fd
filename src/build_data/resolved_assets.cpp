#include "build_data/resolved_assets.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

#include "media/asset_names.hpp"
#include "storage/sql_values.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::build_data {

namespace {

constexpr std::string_view site_wide_hashes_sql = R"(
            SELECT DISTINCT d.asset_hash
            FROM project_assets p
            INNER JOIN assets_dictionary d ON p.asset_id = d.id
            WHERE p.article_id = -1)";

constexpr std::string_view background_sql =
    "SELECT background_json FROM article_layouts WHERE article_id = -1";

constexpr std::string_view format_sql =
    "SELECT target_format FROM assets_dictionary WHERE asset_hash = ?1";

// The trimmed "bg_image" of the site-wide background settings, when there is one.
std::optional<std::string> background_image_hash(storage::Connection& db) {
  auto select = db.prepare(background_sql);
  if (!select) return std::nullopt;
  auto has_row = select->step();
  if (!has_row || !*has_row || select->column_type(0) != SQLITE_TEXT) return std::nullopt;
  auto background = json::parse(select->column_bytes(0));
  if (!background) return std::nullopt;
  const json::Value* image = background->find("bg_image");
  if (image == nullptr || !image->is_string()) return std::nullopt;
  std::string_view hash = storage::trim_unicode_whitespace(image->as_string());
  if (hash.empty()) return std::nullopt;
  return std::string(hash);
}

std::optional<std::int32_t> format_code(storage::Connection& db, const std::string& hash) {
  auto select = db.prepare(format_sql);
  if (!select || !select->bind(1, hash)) return std::nullopt;
  auto has_row = select->step();
  if (!has_row || !*has_row || select->column_type(0) != SQLITE_INTEGER) return std::nullopt;
  const std::int64_t code = select->column_int64(0);
  if (code < std::numeric_limits<std::int32_t>::min() ||
      code > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(code);
}

Result<std::unordered_set<std::string>> site_wide_hashes(storage::Connection& db) {
  std::unordered_set<std::string> hashes;
  QV_TRY_ASSIGN(storage::Statement select, db.prepare(site_wide_hashes_sql));
  while (select.step().value_or(false)) {
    if (select.column_type(0) == SQLITE_TEXT) hashes.insert(select.column_bytes(0));
  }
  return hashes;
}

}  // namespace

Result<json::Object> resolve_site_wide_assets(storage::Connection& db,
                                              const std::filesystem::path& media_folder) {
  auto hashes = site_wide_hashes(db);
  if (!hashes) return fail(std::move(hashes).error());
  if (auto background = background_image_hash(db)) hashes->insert(std::move(*background));

  json::Object found;
  for (const std::string& hash : *hashes) {
    auto code = format_code(db, hash);
    if (!code) continue;
    std::string file_name = media::original_asset_file_name(hash, *code);
    std::filesystem::path path = media_folder / file_name;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    found.insert_or_assign(std::move(file_name), json::Value(storage::lossy_utf8(path.string())));
  }
  return found;
}

}  // namespace quorvane::build_data
