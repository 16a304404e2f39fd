/*
 * Compares the file names that the current project database publishes with those of its newest
 * deployed copy and answers with the two set differences as JSON. Both databases go through the
 * same steps: the variant rows are checked first, then the names are collected from the usage
 * reading into a sorted set. A failure on either side ends the comparison, so no partial answer
 * leaves here.
 */
#include "media/media_difference.hpp"

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/deployed_comparison.hpp"

namespace quorvane::media {
namespace {

using VariantNames = std::set<std::string>;

constexpr std::string_view needed_variants_sql =
    "SELECT DISTINCT d.asset_hash, p.size, d.target_format FROM project_assets p "
    "INNER JOIN assets_dictionary d ON p.asset_id = d.id";

Result<std::int32_t> read_int32(const storage::Statement& row, int column) {
  QV_TRY_ASSIGN(std::int64_t value, row.read_int64(column));
  // Checked before the cast, which would otherwise silently wrap a stored value such as 4294967297
  // to 1.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return fail("out of range integral type conversion attempted");
  }
  return static_cast<std::int32_t>(value);
}

// Every variant row must read whole: a row that does not names no file, and
// a comparison that dropped it could delete a published image.
Status check_variant_rows(storage::Connection& db) {
  QV_TRY_ASSIGN(auto row, db.prepare(needed_variants_sql));
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, row.step());
    if (!has_row) return {};
    // The values read here are dropped; the reads matter only for their errors, which QV_TRY
    // passes to the caller.
    QV_TRY(row.read_text(0));
    QV_TRY(read_int32(row, 1));
    // A NULL format is allowed through, while a format that is present must still fit 32 bits.
    if (!row.column_is_null(2)) QV_TRY(read_int32(row, 2));
  }
}

// The files the pages of `db` publish: their variants, and the originals
// published as they are.
Result<VariantNames> published_files(storage::Connection& db, const std::filesystem::path& media) {
  QV_TRY(check_variant_rows(db));
  QV_TRY_ASSIGN(const AssetUsage usage, read_asset_usage(db, media));
  const std::vector<std::string> names = usage.published_file_names();
  return VariantNames(names.begin(), names.end());
}

bool contains(const VariantNames& names, const std::string& name) {
  return names.find(name) != names.end();
}

}  // namespace

Result<json::Value> media_difference(std::string_view project_name) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  auto copy = storage::newest_deployed_copy(folder);
  const std::filesystem::path media = folder / "assets" / "media";
  QV_TRY_ASSIGN(VariantNames current, published_files(db, media));
  VariantNames deployed;
  // With no copy, `deployed` stays empty: every current name lands in to_copy and to_delete stays
  // empty.
  if (copy) {
    QV_TRY_ASSIGN(auto copy_db, storage::Connection::open(*copy, storage::OpenMode::read_only));
    // Both sides are given the project's present media folder, so the originals' headers are read
    // from the same files for the copy as for the current database.
    QV_TRY_ASSIGN(deployed, published_files(copy_db, media));
  }
  json::Array to_copy;
  // Walking the sets gives each list its ascending order without duplicates.
  for (const auto& name : current) {
    if (contains(deployed, name)) continue;
    json::Object entry;
    entry.emplace("asset_type", 1);
    entry.emplace("name", name);
    to_copy.emplace_back(std::move(entry));
  }
  json::Array to_delete;
  for (const auto& name : deployed) {
    if (!contains(current, name)) to_delete.emplace_back(name);
  }
  json::Object answer;
  answer.emplace("to_copy", std::move(to_copy));
  answer.emplace("to_delete", std::move(to_delete));
  return answer;
}

}  // namespace quorvane::media
