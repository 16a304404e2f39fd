/*
 * Answers questions about a project's media from its asset dictionary: a sorted and searchable
 * page, the assets nothing uses, and the state of one article's assets. Each query opens the
 * project database and fails if it is missing. The two listings walk their rows with for_each_row
 * and read_item, while the article query works from the usage data alone. File names are always
 * derived from the stored hash and format, so the dictionary and the media folder meet only
 * through that naming.
 */
#include "media_tools/media_library.hpp"

#include <filesystem>

#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "media_tools/image_work.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::media_tools {
namespace {

namespace fs = std::filesystem;

// Ends inside the WHERE clause so that list_media_page can append a further condition, the order
// and the limits. The column order must match the indexes in read_item.
constexpr std::string_view page_sql =
    "SELECT asset_hash, target_format, original_filename FROM assets_dictionary WHERE "
    "target_format IS NOT NULL";
constexpr std::string_view images_sql =
    "SELECT asset_hash, target_format, original_filename FROM assets_dictionary WHERE "
    "target_format IS NOT NULL";

struct DictionaryItem {
  std::string hash;
  std::int32_t format = 0;
  std::optional<std::string> original_filename;
};

// A row that cannot be read, or whose format does not fit 32 bits, yields nothing and is passed
// over by the callers. The test on `name` concerns the read itself; a NULL file name is accepted
// and stays an empty optional.
std::optional<DictionaryItem> read_item(const storage::Statement& row) {
  auto hash = row.read_text(0);
  const auto format = row.read_int64(1);
  auto name = row.read_optional_text(2);
  if (!hash || !format || !name || !std::in_range<std::int32_t>(*format)) return std::nullopt;
  return DictionaryItem{std::move(*hash), static_cast<std::int32_t>(*format), std::move(*name)};
}

// A failed step ends the walk just as the last row does, so callers answer with the rows visited
// until then.
template <class Visit>
void for_each_row(storage::Statement& statement, Visit&& visit) {
  while (true) {
    const auto has_row = statement.step();
    if (!has_row || !*has_row) return;
    visit(statement);
  }
}

}  // namespace

Result<std::vector<records::MediaAssetItem>> list_media_page(std::string_view project_name,
                                                             const MediaPageRequest& request) {
  QV_TRY_ASSIGN(auto connection, storage::open_project_db(project_name, storage::IfMissing::fail));
  std::string sql(page_sql);
  // Whether this holds a value decides the LIKE condition, the placeholder numbers and the bind
  // call, so those three must change together. A search for " cat " binds "%cat%", the limit and
  // the offset as ?1 to ?3; a blank search binds only the last two, as ?1 and ?2.
  std::optional<std::string> pattern;
  if (request.search) {
    const std::string_view trimmed = storage::trim_unicode_whitespace(*request.search);
    if (!trimmed.empty()) {
      // Rows with a NULL file name drop out of a search, since LIKE is not true for NULL.
      sql += " AND original_filename LIKE ?1";
      pattern = "%" + std::string(trimmed) + "%";
    }
  }
  // Only these fixed words reach the statement text.
  sql += request.sort_by == "name" ? " ORDER BY original_filename" : " ORDER BY created_at";
  // Only the exact word "asc" sorts upwards; any other text, "ASC" included, sorts downwards.
  sql += request.order == "asc" ? " ASC" : " DESC";
  sql += pattern ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2";

  QV_TRY_ASSIGN(auto statement, connection.prepare(sql));
  if (pattern) {
    QV_TRY(statement.bind_all(*pattern, request.limit, request.offset));
  } else {
    QV_TRY(statement.bind_all(request.limit, request.offset));
  }
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";

  std::vector<records::MediaAssetItem> items;
  for_each_row(statement, [&](const storage::Statement& row) {
    auto item = read_item(row);
    // The limit has already counted this row, so a page can come out shorter than asked without
    // being the last.
    if (!item) return;
    std::string file_name = media::original_asset_file_name(item->hash, item->format);
    // Built before the name is moved into the item below. The file is not looked for, so a listed
    // path may have nothing behind it.
    std::string path = (media_folder / file_name).string();
    items.push_back({std::move(file_name), std::move(item->hash), item->format, std::move(path),
                     std::move(item->original_filename)});
  });
  return items;
}

Result<std::vector<records::UnusedMediaItem>> list_unused_media(std::string_view project_name) {
  QV_TRY_ASSIGN(auto connection, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  // Usage is gathered once, before the rows are walked, so each hash is tested against the same
  // picture.
  QV_TRY_ASSIGN(const media::AssetUsage usage,
                media::read_asset_usage(connection, project / "assets" / "media"));
  QV_TRY_ASSIGN(auto statement, connection.prepare(images_sql));
  std::vector<records::UnusedMediaItem> items;
  for_each_row(statement, [&](const storage::Statement& row) {
    auto item = read_item(row);
    if (!item || usage.is_used(item->hash)) return;
    items.push_back({media::original_asset_file_name(item->hash, item->format),
                     std::move(item->original_filename)});
  });
  return items;
}

std::string to_json(const ArticleAssetStatus& status) {
  std::string out = "{\"asset_hash\":";
  // append_string supplies the quotation marks, which is why the literals around it have none for
  // the value.
  json::append_string(out, status.asset_hash);
  out += ",\"is_optimized_cached\":";
  out += status.is_optimized_cached ? "true" : "false";
  out += '}';
  return out;
}

Result<std::vector<ArticleAssetStatus>> article_asset_statuses(std::string_view project_name,
                                                               std::int64_t article_id) {
  QV_TRY_ASSIGN(auto connection, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";
  QV_TRY_ASSIGN(const media::AssetUsage usage, media::read_asset_usage(connection, media_folder));
  std::vector<ArticleAssetStatus> statuses;
  for (std::string& hash : usage.hashes_of_owner(article_id)) {
    const media::DictionaryAsset* row = usage.dictionary_row(hash);
    // A hash without a dictionary row or a format is left out altogether rather than reported as
    // absent, because no file name can be formed for it.
    if (!row || !row->format) continue;
    const std::string name = media::original_asset_file_name(hash, *row->format);
    // A stored hash that is not one name must not reach outside the folder.
    const bool present = folders::is_single_component(name) && entry_exists(media_folder / name);
    // The flag says only that an entry with the asset's original name lies in the media folder.
    // The hash is moved last, after the lookup and the name have used it.
    statuses.push_back({std::move(hash), present});
  }
  return statuses;
}

}  // namespace quorvane::media_tools
