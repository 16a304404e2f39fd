/*
 * Builds one JSON text from a site's database: its articles with their terms, block instances,
 * project row, image files and term counts. write_project_build_data reads the site-wide layout
 * and the project row first, then appends the lists to a single large string, with keys in
 * alphabetical order. Rows pass check_row before their writer runs, so the writers need no error
 * handling. An unreadable row ends the build with its error, except in the site-wide layout, which
 * becomes null, and among the term rows, which are skipped.
 */
#include "build_data/project_build_data.hpp"

#include <sqlite3.h>

#include <array>
#include <utility>

#include "build_data/column_text.hpp"
#include "build_data/large_text.hpp"
#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "platform/folders/folders.hpp"
#include "storage/site_settings.hpp"

namespace quorvane::build_data {

namespace {

using storage::Connection;
using storage::Statement;
using K = ColumnKind;

// The site-wide layout shares the table with the articles' own layouts and is told apart by the
// article id -1.
constexpr std::string_view global_layout_sql =
    "SELECT layouts_json, background_json, custom_theme FROM article_layouts WHERE article_id = -1";

constexpr std::string_view project_sql =
    "SELECT site_title, site_meta_description, account_id, project_id, translation_data_json, "
    "image_optimization_json, system_config_json, adsense_code FROM projects WHERE name = ?1";

// The column order is repeated in article::Column and article::kinds, so the three change
// together. The LEFT JOIN keeps articles that have no layout row, with layouts_json NULL. The test
// on article_type also drops rows where it is NULL, because a comparison with NULL is not true.
constexpr std::string_view articles_sql =
    "SELECT a.id, a.slug, a.title, a.content, a.date, a.modified_date, a.excerpt, a.status, "
    "a.use_custom_layout, a.exclude_from_recent, a.noindex, a.thumbnail_source, a.no_thumbnail, "
    "a.article_type, a.is_direct_html, al.layouts_json, a.direct_html FROM articles a LEFT JOIN "
    "article_layouts al ON a.id = al.article_id WHERE a.article_type != 3 ORDER BY a.id ASC";

// There is no ORDER BY, so names within a taxonomy come in whatever order SQLite yields them.
// Terms of articles that articles_sql leaves out are read too, but never written, since the lookup
// goes by the id of a written article.
constexpr std::string_view terms_sql =
    "SELECT at.article_id, tx.key, t.name FROM article_terms at INNER JOIN terms t ON at.term_id "
    "= t.id INNER JOIN taxonomies tx ON at.taxonomy_id = tx.id";

constexpr std::string_view block_instances_sql =
    "SELECT block_id, instance_number, settings_json FROM block_instances";

// One entry per variant file: articles that use one image share its files, so
// their rows would otherwise list each width once per article. The row written
// last describes the file on disk (a save replaces its rows and the file).
constexpr std::string_view project_assets_sql =
    "SELECT d.asset_hash, p.size, p.target_width, p.target_format, p.target_height, "
    "MAX(p.rowid) FROM project_assets p INNER JOIN assets_dictionary d ON p.asset_id = d.id "
    "GROUP BY p.asset_id, p.size";

// The inner joins leave out terms without a counted article, so a count of 0 does not occur.
// Grouping is by key and name rather than by term id: two terms of the same name in one taxonomy
// give one entry with their counts added.
constexpr std::string_view taxonomy_stats_sql =
    "SELECT tx.key, t.name, COUNT(at.article_id) FROM terms t INNER JOIN article_terms at ON "
    "t.id = at.term_id INNER JOIN taxonomies tx ON t.taxonomy_id = tx.id INNER JOIN articles a "
    "ON at.article_id = a.id WHERE a.status != 0 AND a.article_type = 1 AND "
    "a.exclude_from_recent = 0 GROUP BY tx.key, t.name";

// Checks the columns in their statement order, so that the error answered is
// that of the first unreadable column whatever order the keys are written in.
template <std::size_t count>
Status check_row(const Statement& row, const std::array<ColumnKind, count>& kinds) {
  // Only the first `count` columns are checked; a statement may return more, as project_assets_sql
  // does.
  for (std::size_t column = 0; column < count; ++column) {
    QV_TRY(check_column(row, static_cast<int>(column), kinds[column]));
  }
  return {};
}

// ---- the site-wide layout ----

std::optional<std::string> optional_text(const Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  // Copied, because the view ends when the row changes. NULL stays distinct from an empty text.
  return std::string(column_view(row, column));
}

// Later sources win: the members of the background replace layout members of the same name. With
// the layout {"a":1}, the background {"a":2,"b":3} and no theme, the result holds a as 2, b as 3
// and an empty custom_theme. A background that does not parse or is no object is ignored.
json::Value merged_layout(std::string_view layouts_json,
                          const std::optional<std::string>& background_json,
                          const std::optional<std::string>& custom_theme) {
  auto parsed = json::parse(layouts_json);
  if (!parsed) return json::Value();
  json::Value layout = std::move(*parsed);
  // A layout that is valid JSON but no object has no members to merge into, so it is returned
  // unchanged, without background or theme.
  if (!layout.is_object()) return layout;
  if (background_json) {
    auto background = json::parse(*background_json);
    if (background && background->is_object()) {
      for (auto& [key, value] : background->as_object()) {
        layout.as_object().insert_or_assign(key, std::move(value));
      }
    }
  }
  // Set last, so that the column wins over a member of this name in either JSON text, and set even
  // without a theme, so that the key is present in any object layout.
  layout.as_object().insert_or_assign("custom_theme",
                                      custom_theme ? json::Value(*custom_theme) : json::Value());
  return layout;
}

// ---- the project row ----

// The project object, or "null" when no row has the name. Written apart because
// its key comes after the articles in the answer while it is read before them.
Result<std::string> write_project(Connection& db, std::string_view project_name,
                                  const std::optional<std::string>& global_layout) {
  QV_TRY_ASSIGN(Statement select, db.prepare(project_sql));
  QV_TRY(select.bind(1, project_name));
  QV_TRY_ASSIGN(bool has_row, select.step());
  // A missing project is a success with the text "null", which the caller inserts as the value of
  // its "project" key.
  if (!has_row) return std::string("null");
  // In the column order of project_sql, not in the order of the keys written below.
  static constexpr std::array kinds{K::text,          K::optional_text, K::optional_text,
                                    K::integer,       K::optional_text, K::optional_text,
                                    K::optional_text, K::optional_text};
  QV_TRY(check_row(select, kinds));
  const std::string site_data = storage::merge_site_data_columns(
      optional_text(select, 4), optional_text(select, 5), optional_text(select, 6));

  std::string out = R"({"account_id":)";
  append_optional_text_column(out, select, 2);
  out += R"(,"adsense_code":)";
  append_optional_text_column(out, select, 7);
  // The merged data goes in as a JSON string, not as a nested object, so a reader has to parse it
  // a second time. The same holds for the global layout below.
  out += R"(,"custom_site_data_json":)";
  json::append_string(out, site_data);
  out += R"(,"global_layout_json":)";
  if (global_layout) {
    json::append_string(out, *global_layout);
  } else {
    out += "null";
  }
  out += R"(,"project_id":)";
  append_integer_column(out, select, 3);
  out += R"(,"site_meta_description":)";
  append_optional_text_column(out, select, 1);
  out += R"(,"site_title":)";
  append_text_column(out, select, 0);
  out += '}';
  return out;
}

// ---- articles ----

namespace article {
// The enumerators count from 0 and serve as column indexes of articles_sql. A column added in the
// middle of the statement has to be added at the same place here and in kinds, or the later
// columns are read under wrong names.
enum Column : int {
  id,
  slug,
  title,
  content,
  date,
  modified_date,
  excerpt,
  status,
  use_custom_layout,
  exclude_from_recent,
  noindex,
  thumbnail_source,
  no_thumbnail,
  article_type,
  is_direct_html,
  layouts_json,
  direct_html
};
constexpr std::array kinds{
    K::integer,          K::text,          K::text,    K::optional_text, K::integer,
    K::optional_integer, K::optional_text, K::integer, K::integer,       K::integer,
    K::integer,          K::optional_text, K::integer, K::integer,       K::integer,
    K::optional_text,    K::optional_text};
// Catches a kind missing or added at compile time, but not two kinds in swapped places.
static_assert(kinds.size() == direct_html + 1);
}  // namespace article

// Writes an object of name lists by taxonomy key, such as {"tag":["a","b"]}. An article without
// terms gets {} rather than null.
void append_taxonomies(std::string& out, const ArticleTerms& terms, std::int64_t article_id) {
  out += '{';
  auto found = terms.find(article_id);
  if (found != terms.end()) {
    bool first_key = true;
    for (const auto& [key, names] : found->second) {
      if (!first_key) out += ',';
      first_key = false;
      json::append_string(out, key);
      out += ":[";
      for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) out += ',';
        json::append_string(out, names[index]);
      }
      out += ']';
    }
  }
  out += '}';
}

void append_article(std::string& out, const Statement& row, const ArticleTerms& terms) {
  using namespace article;
  out += R"({"article_type":)";
  append_integer_column(out, row, article_type);
  out += R"(,"content":)";
  append_optional_text_column(out, row, content);
  out += R"(,"date":)";
  append_integer_column(out, row, date);
  out += R"(,"direct_html":)";
  // NULL becomes an empty string here, unlike the other optional texts, which become null.
  if (row.column_is_null(direct_html)) {
    out += R"("")";
  } else {
    append_text_column(out, row, direct_html);
  }
  out += R"(,"excerpt":)";
  append_optional_text_column(out, row, excerpt);
  out += R"(,"exclude_from_recent":)";
  append_flag_column(out, row, exclude_from_recent);
  out += R"(,"id":)";
  append_integer_column(out, row, id);
  out += R"(,"is_direct_html":)";
  append_flag_column(out, row, is_direct_html);
  out += R"(,"layouts_json":)";
  append_optional_text_column(out, row, layouts_json);
  out += R"(,"modified_date":)";
  append_optional_integer_column(out, row, modified_date);
  out += R"(,"no_thumbnail":)";
  append_flag_column(out, row, no_thumbnail);
  out += R"(,"noindex":)";
  append_flag_column(out, row, noindex);
  out += R"(,"slug":)";
  append_text_column(out, row, slug);
  out += R"(,"status":)";
  append_integer_column(out, row, status);
  out += R"(,"taxonomies":)";
  append_taxonomies(out, terms, row.column_int64(id));
  out += R"(,"thumbnail_source":)";
  append_optional_text_column(out, row, thumbnail_source);
  out += R"(,"title":)";
  append_text_column(out, row, title);
  out += R"(,"use_custom_layout":)";
  // Written as the stored integer, while the flags above become true or false.
  append_integer_column(out, row, use_custom_layout);
  out += '}';
}

// The terms are collected while the articles statement stands on its first row,
// so both are read from the same snapshot of the database.
Status append_articles(std::string& out, Connection& db) {
  QV_TRY_ASSIGN(Statement select, db.prepare(articles_sql));
  QV_TRY_ASSIGN(bool has_row, select.step());
  // The first row is checked before the terms are read, so an unreadable first article is reported
  // ahead of an error from the terms.
  if (has_row) QV_TRY(check_row(select, article::kinds));
  const auto terms = collect_article_taxonomies(db);
  if (!terms) return fail(terms.error());
  out += '[';
  // On entry to each round the statement stands on a row already checked; the step and the check
  // at the end prepare the next one. A failure midway leaves a half-written list in `out`, which
  // the caller discards with the rest of the text.
  for (bool first = true; has_row; first = false) {
    if (!first) out += ',';
    append_article(out, select, *terms);
    QV_TRY_ASSIGN(has_row, select.step());
    if (has_row) QV_TRY(check_row(select, article::kinds));
  }
  out += ']';
  return {};
}

// ---- the plain lists ----

void append_block_instance(std::string& out, const Statement& row) {
  out += R"({"block_id":)";
  append_integer_column(out, row, 0);
  out += R"(,"instance_number":)";
  append_integer_column(out, row, 1);
  out += R"(,"settings_json":)";
  append_text_column(out, row, 2);
  out += '}';
}

void append_project_asset(std::string& out, const Statement& row) {
  out += R"({"asset_hash":)";
  append_text_column(out, row, 0);
  out += R"(,"size":)";
  append_integer_column(out, row, 1);
  out += R"(,"target_format":)";
  append_integer_column(out, row, 3);
  // Null for variants made before heights were recorded: pages leave those images unsized.
  out += R"(,"target_height":)";
  append_optional_integer_column(out, row, 4);
  out += R"(,"target_width":)";
  append_integer_column(out, row, 2);
  out += '}';
}

// The originals published as they are have no variant rows; each gets one
// entry of the original's size naming its own file, so that the site build
// resolves them like any image. Appended inside the list just written.
void append_kept_originals(std::string& out, const media::AssetUsage& usage) {
  if (usage.kept_originals().empty()) return;
  // Must be tested before the closing bracket is removed. A list with rows ends in "}]", so "[]"
  // at the end means it is empty and the first entry takes no comma.
  const bool empty_list = out.ends_with("[]");
  out.pop_back();
  bool first = empty_list;
  for (const std::string& hash : usage.kept_originals()) {
    // The row and its format are dereferenced without a test: this relies on every kept original
    // having a dictionary row with a format.
    const std::int32_t format = *usage.dictionary_row(hash)->format;
    if (!first) out += ',';
    first = false;
    out += R"({"asset_hash":)";
    json::append_string(out, hash);
    out += R"(,"file_name":)";
    json::append_string(out, media::original_asset_file_name(hash, format));
    out += R"(,"size":)" + std::to_string(media::asset_size::original);
    out += R"(,"target_format":)" + std::to_string(format);
    out += R"(,"target_height":null,"target_width":0})";
  }
  out += ']';
}

// Keys are in alphabetical order, so the count, which is the statement's last column, is written
// first.
void append_taxonomy_stat(std::string& out, const Statement& row) {
  out += R"({"count":)";
  append_integer_column(out, row, 2);
  out += R"(,"key":)";
  append_text_column(out, row, 0);
  out += R"(,"name":)";
  append_text_column(out, row, 1);
  out += '}';
}

// Writes the rows of `sql` as a JSON array, handing each one to `write_row` only after its columns
// match `kinds`. No rows give exactly "[]", a form append_kept_originals depends on.
template <std::size_t count, class WriteRow>
Status append_list(std::string& out, Connection& db, std::string_view sql,
                   const std::array<ColumnKind, count>& kinds, WriteRow write_row) {
  QV_TRY_ASSIGN(Statement select, db.prepare(sql));
  out += '[';
  bool first = true;
  while (true) {
    QV_TRY_ASSIGN(bool has_row, select.step());
    if (!has_row) break;
    QV_TRY(check_row(select, kinds));
    if (!first) out += ',';
    first = false;
    write_row(out, select);
  }
  out += ']';
  return {};
}

// A first guess of the answer's size, so that the text does not grow by
// doubling: every doubling holds the old and the new buffer at once. Pages
// reserved beyond what is written are never touched and cost no memory.
std::size_t expected_answer_size(Connection& db) {
  sqlite3_int64 pages = 0;
  sqlite3_int64 page_size = 0;
  if (auto select = db.prepare("PRAGMA page_count"); select && select->step().value_or(false)) {
    pages = select->column_int64(0);
  }
  if (auto select = db.prepare("PRAGMA page_size"); select && select->step().value_or(false)) {
    page_size = select->column_int64(0);
  }
  const auto database_bytes = static_cast<std::size_t>(pages * page_size);
  // For example, 1000 pages of 4096 bytes are 4096000 bytes; a quarter more and the fixed 4096
  // make 5124096.
  return database_bytes + database_bytes / 4 + 4096;
}

}  // namespace

// Any failure, from a missing row to a column of the wrong type, gives nullopt, so a broken
// site-wide layout does not stop the build. A layouts_json that does not parse still gives a text,
// that of the empty value merged_layout returns.
std::optional<std::string> build_global_layout_json(Connection& db) {
  auto select = db.prepare(global_layout_sql);
  if (!select) return std::nullopt;
  auto has_row = select->step();
  if (!has_row || !*has_row) return std::nullopt;
  static constexpr std::array kinds{K::text, K::optional_text, K::optional_text};
  if (!check_row(*select, kinds)) return std::nullopt;
  json::Value layout =
      merged_layout(column_view(*select, 0), optional_text(*select, 1), optional_text(*select, 2));
  return json::write(layout);
}

// Fails only when the statement cannot be prepared or its first step fails. A row with unexpected
// types is left out, and a later step that fails ends the reading with the terms gathered so far.
Result<ArticleTerms> collect_article_taxonomies(Connection& db) {
  QV_TRY_ASSIGN(Statement select, db.prepare(terms_sql));
  QV_TRY_ASSIGN(bool has_row, select.step());
  ArticleTerms terms;
  static constexpr std::array kinds{K::integer, K::text, K::text};
  while (has_row) {
    if (check_row(select, kinds)) {
      // Missing map entries are created on the way. The key and the name are copied, since the
      // views end with the next step; repeated names are kept.
      terms[select.column_int64(0)][std::string(column_view(select, 1))].emplace_back(
          column_view(select, 2));
    }
    auto next = select.step();
    has_row = next.value_or(false);
  }
  return terms;
}

// No transaction is begun here, so a caller that needs all the parts from one state of the
// database has to hold one around the call.
Result<std::string> write_project_build_data(Connection& db, std::string_view project_name) {
  const std::optional<std::string> global_layout = build_global_layout_json(db);
  // Read before the large buffer is reserved, so an unreadable project row fails early.
  QV_TRY_ASSIGN(const std::string project, write_project(db, project_name, global_layout));

  std::string out;
  reserve_large_text(out, expected_answer_size(db));
  out += R"({"articles":)";
  QV_TRY(append_articles(out, db));
  out += R"(,"block_instances":)";
  QV_TRY(append_list(out, db, block_instances_sql, std::array{K::integer, K::integer, K::text},
                     append_block_instance));
  out += R"(,"project":)";
  out += project;
  out += R"(,"project_assets":)";
  // Five kinds for six columns: MAX(p.rowid) is neither checked nor written. It is in the
  // statement because SQLite then takes the ungrouped columns from the row with the largest rowid.
  QV_TRY(append_list(out, db, project_assets_sql,
                     std::array{K::text, K::integer, K::integer, K::integer, K::optional_integer},
                     append_project_asset));
  QV_TRY_ASSIGN(const std::filesystem::path folder, folders::project_dir(project_name));
  QV_TRY_ASSIGN(const media::AssetUsage usage,
                media::read_asset_usage(db, folder / "assets" / "media"));
  // Has to follow the project_assets list directly, because it removes the last character of
  // `out`, taking it for that list's closing bracket.
  append_kept_originals(out, usage);
  out += R"(,"taxonomy_stats":)";
  QV_TRY(append_list(out, db, taxonomy_stats_sql, std::array{K::text, K::text, K::integer},
                     append_taxonomy_stat));
  out += '}';
  return out;
}

}  // namespace quorvane::build_data
