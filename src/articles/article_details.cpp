/*
 * Gathers what is needed to open one article: its row with the layout columns, its term names
 * grouped by taxonomy, and the media files it uses, followed by the site-wide ones. The row is
 * read first, so an unknown id ends the call before terms or files are looked up. Each reading
 * step opens the project database itself and shares no connection with the others. The result can
 * then be written out as one JSON text.
 */
#include "articles/article_details.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "platform/folders/folders.hpp"
#include "records/records.hpp"
#include "storage/databases.hpp"
#include "storage/sql_values.hpp"

namespace quorvane::articles {
namespace {

namespace fs = std::filesystem;

// Not an article: the owner id under which the asset usage keeps the files that belong to the
// whole site.
constexpr std::int64_t site_wide_id = -1;

// Only fixed text is put into the statement, chosen by type: 1 gives "= 1", 3 gives "= 3", and any
// other value, such as 0, 2 or 7, gives "IN (0, 2)". The id stays a bound parameter. The left join
// keeps an article that has no layout row; its three layout columns are then null.
std::string details_sql(std::int64_t article_type) {
  return fmt::format(
      "SELECT a.id, a.slug, a.title, a.content, a.date, a.modified_date, a.excerpt, a.status, "
      "a.use_custom_layout, a.exclude_from_recent, a.noindex, a.thumbnail_source, a.no_thumbnail, "
      "a.article_type, a.is_direct_html, a.direct_html, al.layouts_json, al.background_json, "
      "al.custom_theme\n"
      "    FROM articles a\n"
      "    LEFT JOIN article_layouts al ON a.id = al.article_id\n"
      "    WHERE a.id = ?1 AND a.article_type {}",
      // Templates open in the editor and are read whole for a batch change
      // or a load into an article, so type 3 finds templates.
      article_type == 1   ? "= 1"
      : article_type == 3 ? "= 3"
                          : "IN (0, 2)");
}

Result<json::Object> read_article_row(std::string_view project_name, std::int64_t article_id,
                                      std::int64_t article_type) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto select, db.prepare(details_sql(article_type)));
  QV_TRY(select.bind(1, article_id));
  QV_TRY_ASSIGN(const bool found, select.step());
  // An existing id asked for with the wrong type ends here too, for example a template's id with
  // type 0.
  if (!found) return fail("Article not found");
  json::Object article;
  for (int column = 0; column < select.column_count(); ++column) {
    // The column names become the JSON keys, so the select list decides the shape of the article:
    // a column added or renamed there changes the answer's fields.
    article.insert_or_assign(select.column_name(column), storage::column_to_json(select, column));
  }
  return article;
}

// Taxonomy key → the article's term names in it, in the order read.
Result<json::Object> read_terms(std::string_view project_name, std::int64_t article_id) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto select,
                db.prepare("SELECT tx.key, t.name FROM article_terms at INNER JOIN terms t ON "
                           "at.term_id = t.id INNER JOIN taxonomies tx ON at.taxonomy_id = tx.id "
                           "WHERE at.article_id = ?1"));
  QV_TRY(select.bind(1, article_id));
  json::Object groups;
  for (;;) {
    const auto has_row = select.step();
    // A failed step ends the loop just as the last row does, and the terms gathered so far are the
    // answer.
    if (!has_row || !*has_row) break;
    auto key = select.read_text(0);
    auto name = select.read_text(1);
    if (!key || !name) continue;
    auto& names = groups[*key];
    // The first name of a taxonomy finds a fresh value that is not yet an array. Rows (category,
    // News), (category, Sport), (tag, Tips) end as category: [News, Sport] and tag: [Tips].
    if (!names.is_array()) names = json::Array();
    names.as_array().emplace_back(std::move(*name));
  }
  return groups;
}

}  // namespace

// Follows each hash the owner uses to its dictionary row, and builds the file name from the hash
// and that row's format. A hash without a row or a format is left out, not reported. The files are
// not checked for existence here.
Result<std::vector<records::ResolvedAssetFile>> resolve_article_assets(
    std::string_view project_name, std::int64_t article_id) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";
  QV_TRY_ASSIGN(const media::AssetUsage usage, media::read_asset_usage(db, media_folder));
  std::vector<records::ResolvedAssetFile> files;
  for (const std::string& hash : usage.hashes_of_owner(article_id)) {
    const media::DictionaryAsset* row = usage.dictionary_row(hash);
    if (!row || !row->format) continue;
    std::string name = media::original_asset_file_name(hash, *row->format);
    // A stored hash that is not part of one file name must not reach other folders.
    if (!folders::is_single_component(name)) continue;
    // Built before the next line moves name away.
    std::string path = storage::lossy_utf8((media_folder / name).string());
    files.push_back({std::move(name), std::move(path)});
  }
  return files;
}

// The assets are written by hand around the records' own writer; a comma goes before each one but
// the first, and no assets give an empty array.
std::string to_json(const ArticleDetailsWithAssets& details) {
  std::string out = "{\"article\":";
  json::append_value(out, json::Value(details.article));
  out += ",\"assets\":[";
  for (std::size_t index = 0; index < details.assets.size(); ++index) {
    if (index > 0) out += ',';
    records::append_json(out, details.assets[index]);
  }
  return out + "]}";
}

Result<ArticleDetailsWithAssets> article_details(std::string_view project_name,
                                                 std::int64_t article_id,
                                                 std::int64_t article_type) {
  QV_TRY_ASSIGN(json::Object article, read_article_row(project_name, article_id, article_type));
  QV_TRY_ASSIGN(json::Object terms, read_terms(project_name, article_id));
  // Added after the columns, so this key would replace a column of the same name.
  article.insert_or_assign("taxonomies", std::move(terms));
  QV_TRY_ASSIGN(auto files, resolve_article_assets(project_name, article_id));
  // When the site-wide id itself is asked for, its files are already in the list and a second pass
  // would repeat them.
  if (article_id != site_wide_id) {
    // The site-wide files are a convenience: without them the article still opens.
    if (auto site_files = resolve_article_assets(project_name, site_wide_id)) {
      // Site-wide files come after the article's own and are not compared with them.
      files.insert(files.end(), std::make_move_iterator(site_files->begin()),
                   std::make_move_iterator(site_files->end()));
    }
  }
  return ArticleDetailsWithAssets{std::move(article), std::move(files)};
}

}  // namespace quorvane::articles
