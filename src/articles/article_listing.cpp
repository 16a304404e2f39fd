/*
 * Builds the SQL for one page of a project's articles and for the matching count, runs it, and
 * turns the rows into JSON. The listing first reads the page's rows, then fetches the terms of all
 * those rows with one query, and last looks on disk for a thumbnail file per row. Page and count
 * share one filter, so the numbered parameters in the SQL text and the order of the bind calls
 * have to stay in step. Errors while reading article rows fail the call, whereas a thumbnail that
 * cannot be resolved only leaves its key out.
 */
#include "articles/article_listing.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/asset_names.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/sql_values.hpp"

namespace quorvane::articles {
namespace {

namespace fs = std::filesystem;

using TermGroups = std::map<std::int64_t, json::Object>;

// Classes of stored status values that hold every value exactly once (NULL,
// reals between 0 and 1, texts and blobs included). The index on (article_type,
// status, date, id) keeps each class of one type in (date, id) order, and the
// two common ones are single ranges of it.
constexpr std::string_view status_classes[] = {
    "status = 0", "status = 1", "status IS NULL", "status < 0", "(status > 0 AND status < 1)",
    "status > 1"};

// The page's ids come from the pagination index alone: one ordered arm per
// article type and status (class), merged by SQLite without sorting the whole
// list, so that a deep page costs what it skips and no more; the outer query
// then reads only the page's rows.
std::string page_sql(const PageRequest& request) {
  // Numbers are handed out in the order bind_page binds them: type, status, limit, offset, with
  // absent filters taking no number. Type 1 with a status gives ?1 to ?4; type 2 without one
  // leaves only ?1 for the limit and ?2 for the offset.
  int parameter = 0;
  std::vector<std::string> types;
  if (request.article_type == 2) {
    // Type 2 stands for two stored types, so they are written as literals and use up no parameter;
    // bind_filter skips the type in the same case.
    types = {"0", "2"};
  } else {
    types = {fmt::format("?{}", ++parameter)};
  }
  std::vector<std::string> statuses;
  if (request.status) {
    statuses = {fmt::format("status = ?{}", ++parameter)};
  } else {
    // Type 2 without a status makes 2 x 6 = 12 arms, any other type 6. As no row fits two classes,
    // UNION ALL cannot return an article twice.
    statuses.assign(std::begin(status_classes), std::end(status_classes));
  }
  std::string arms;
  for (const auto& type : types) {
    for (const auto& status : statuses) {
      if (!arms.empty()) arms += " UNION ALL ";
      arms +=
          fmt::format("SELECT id, date FROM articles WHERE article_type = {} AND {}", type, status);
    }
  }
  const int limit = ++parameter;
  const int offset = ++parameter;
  // The inner ORDER BY applies to the whole union and decides which ids make the page. It is
  // repeated outside because IN only tests membership and passes no order on.
  return fmt::format(
      "SELECT id, slug, title, content, date, modified_date, excerpt, status, thumbnail_source, "
      "no_thumbnail, article_type, exclude_from_recent, noindex, use_custom_layout, "
      "is_direct_html FROM articles WHERE id IN (SELECT id FROM ({} ORDER BY date DESC, id DESC "
      "LIMIT ?{} OFFSET ?{})) ORDER BY date DESC, id DESC",
      arms, limit, offset);
}

// The same rows as the page's arms: the type or the home page with the fixed
// pages, and every status class unless one status is asked for.
std::string count_sql(const PageRequest& request) {
  // Uses the numbering of page_sql without limit and offset, so bind_filter alone fills this
  // statement.
  int parameter = 0;
  std::string sql =
      request.article_type == 2
          ? std::string("SELECT COUNT(*) FROM articles WHERE article_type IN (0, 2)")
          : fmt::format("SELECT COUNT(*) FROM articles WHERE article_type = ?{}", ++parameter);
  if (request.status) sql += fmt::format(" AND status = ?{}", ++parameter);
  return sql;
}

// Leaves `parameter` at the last number bound, which lets bind_page carry on from there. Its two
// conditions must match those in page_sql and count_sql, or values land on the wrong placeholders.
Status bind_filter(storage::Statement& select, const PageRequest& request, int& parameter) {
  if (request.article_type != 2) QV_TRY(select.bind(++parameter, request.article_type));
  if (request.status) QV_TRY(select.bind(++parameter, static_cast<std::int64_t>(*request.status)));
  return {};
}

Status bind_page(storage::Statement& select, const PageRequest& request) {
  int parameter = 0;
  QV_TRY(bind_filter(select, request, parameter));
  QV_TRY(select.bind(++parameter, request.limit));
  return select.bind(++parameter, request.offset);
}

// An absent value becomes JSON null, so the key is present in every entry even when the column is
// NULL.
json::Value optional_value(std::optional<std::string> text) {
  return text ? json::Value(std::move(*text)) : json::Value();
}

json::Value optional_value(std::optional<std::int64_t> number) {
  return number ? json::Value(*number) : json::Value();
}

// Reads by position: the column numbers here follow the SELECT list in page_sql, from id at 0 to
// is_direct_html at 14. Adding or moving a column there means renumbering here.
Result<json::Object> read_entry(const storage::Statement& row) {
  json::Object entry;
  constexpr std::pair<int, std::string_view> integers[] = {{0, "id"},
                                                           {4, "date"},
                                                           {7, "status"},
                                                           {9, "no_thumbnail"},
                                                           {10, "article_type"},
                                                           {11, "exclude_from_recent"},
                                                           {12, "noindex"},
                                                           {13, "use_custom_layout"},
                                                           {14, "is_direct_html"}};
  for (const auto& [column, key] : integers) {
    QV_TRY_ASSIGN(const std::int64_t value, row.read_int64(column));
    entry.emplace(key, value);
  }
  // Slug and title are read as required texts, so a failed read ends the whole page; content,
  // modified date, excerpt and thumbnail source may be missing.
  QV_TRY_ASSIGN(std::string slug, row.read_text(1));
  QV_TRY_ASSIGN(std::string title, row.read_text(2));
  QV_TRY_ASSIGN(auto content, row.read_optional_text(3));
  QV_TRY_ASSIGN(auto modified, row.read_optional_int64(5));
  QV_TRY_ASSIGN(auto excerpt, row.read_optional_text(6));
  QV_TRY_ASSIGN(auto thumbnail, row.read_optional_text(8));
  entry.emplace("slug", std::move(slug));
  entry.emplace("title", std::move(title));
  entry.emplace("content", optional_value(std::move(content)));
  entry.emplace("modified_date", optional_value(modified));
  entry.emplace("excerpt", optional_value(std::move(excerpt)));
  entry.emplace("thumbnail_source", optional_value(std::move(thumbnail)));
  return entry;
}

Result<json::Array> read_page(storage::Connection& db, const PageRequest& request) {
  QV_TRY_ASSIGN(auto select, db.prepare(page_sql(request)));
  QV_TRY(bind_page(select, request));
  json::Array page;
  for (;;) {
    // A failing step returns the error and drops the entries gathered so far, so a caller never
    // takes a partly read page for a full one.
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) break;
    QV_TRY_ASSIGN(json::Object entry, read_entry(select));
    page.emplace_back(std::move(entry));
  }
  return page;
}

// Relies on read_entry having stored "id" in each entry; the result of find is dereferenced
// unchecked.
std::int64_t entry_id(const json::Value& entry) {
  return entry.find("id")->as_number().as_i64().value_or(0);
}

// The terms of every article of the page in one statement; the ids travel as
// one JSON array, so that no page is too long for the statement.
Result<TermGroups> read_terms(storage::Connection& db, const json::Array& page) {
  json::Array ids;
  for (const auto& entry : page) ids.emplace_back(entry_id(entry));
  // The inner joins yield no row for a link whose term or taxonomy does not exist, and an article
  // without terms simply gets no group.
  QV_TRY_ASSIGN(auto select,
                db.prepare("SELECT at.article_id, tx.key, t.name FROM article_terms at INNER JOIN "
                           "terms t ON at.term_id = t.id INNER JOIN taxonomies tx ON "
                           "at.taxonomy_id = tx.id WHERE at.article_id IN (SELECT value FROM "
                           "json_each(?1))"));
  QV_TRY(select.bind(1, json::write(json::Value(std::move(ids)))));
  TermGroups groups;
  for (;;) {
    const auto has_row = select.step();
    // Only preparing and binding report errors. A failing step ends the loop with the groups read
    // so far, and a row with an unreadable column is skipped.
    if (!has_row || !*has_row) break;
    auto article = select.read_int64(0);
    auto key = select.read_text(1);
    auto name = select.read_text(2);
    if (!article || !key || !name) continue;
    // Indexing creates the missing group and key, and the first name turns the new value into an
    // array. Rows (7, "tags", "a") and (7, "tags", "b") end as group 7 holding "tags": ["a", "b"].
    auto& names = groups[*article][*key];
    if (!names.is_array()) names = json::Array();
    names.as_array().emplace_back(std::move(*name));
  }
  return groups;
}

// A failed query, an unknown hash and a code outside the 32-bit range all give the same empty
// result, which the caller takes as no thumbnail.
std::optional<std::int32_t> thumbnail_format(storage::Connection& db, std::string_view hash) {
  auto select = db.cached("SELECT target_format FROM assets_dictionary WHERE asset_hash = ?1");
  if (!select || !select->bind(1, hash)) return std::nullopt;
  const auto has_row = select->step();
  if (!has_row || !*has_row) return std::nullopt;
  const auto code = select->read_int64(0);
  if (!code || !std::in_range<std::int32_t>(*code)) return std::nullopt;
  return static_cast<std::int32_t>(*code);
}

bool exists_now(const fs::path& path) {
  // The overload with an error code does not throw on a file system error; such a path just counts
  // as absent.
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// The small variant, the full-size variant, then the imported original.
std::optional<std::string> thumbnail_path(storage::Connection& db, const fs::path& media_folder,
                                          const std::string& source) {
  // The format is needed only for the original's name, but it is looked up first: a source without
  // a usable dictionary row gets no path, even if a variant file exists.
  const auto format = thumbnail_format(db, source);
  if (!format) return std::nullopt;
  const std::string candidates[] = {
      media::variant_asset_file_name(source, media::asset_size::small),
      media::variant_asset_file_name(source, media::asset_size::original),
      media::original_asset_file_name(source, *format)};
  for (const auto& name : candidates) {
    // A stored source that is not one file name must not reach other folders.
    if (!folders::is_single_component(name)) return std::nullopt;
    const fs::path path = media_folder / name;
    if (exists_now(path)) return storage::lossy_utf8(path.string());
  }
  return std::nullopt;
}

}  // namespace

Result<json::Value> list_articles(std::string_view project_name, const PageRequest& request) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(json::Array page, read_page(db, request));
  // An empty page returns before the terms query and the folder lookup, so neither of them can
  // fail it.
  if (page.empty()) return json::Value(std::move(page));

  QV_TRY_ASSIGN(TermGroups terms, read_terms(db, page));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";
  for (auto& value : page) {
    json::Object& entry = value.as_object();
    auto group = terms.find(entry_id(value));
    // Articles without terms get an empty object, so "taxonomies" is present in every entry.
    // Moving the group out is fine because each article appears once on the page and `terms` is
    // not read again for it.
    entry.insert_or_assign("taxonomies",
                           group == terms.end() ? json::Object() : std::move(group->second));
    const auto source = entry.find("thumbnail_source");
    // A NULL source was stored as JSON null by read_entry, so it is passed over here, as is an
    // empty text below.
    if (source == entry.end() || !source->second.is_string()) continue;
    const std::string hash = source->second.as_string();
    if (hash.empty()) continue;
    if (auto path = thumbnail_path(db, media_folder, hash)) {
      entry.insert_or_assign("thumbnail_path", std::move(*path));
    }
  }
  return json::Value(std::move(page));
}

Result<json::Value> list_published_pages(std::string_view project_name) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  // `IS NOT`: a row without a type is no post either.
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT title, slug FROM articles WHERE status = ?1 AND "
                                        "article_type IS NOT ?2 ORDER BY id"));
  // The two equal values mean different things: the first is the status to match, the second the
  // article type to leave out.
  QV_TRY(select.bind(1, std::int64_t{1}));
  QV_TRY(select.bind(2, std::int64_t{1}));
  json::Array pages;
  for (;;) {
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) break;
    pages.push_back(storage::row_to_json(select));
  }
  return json::Value(std::move(pages));
}

Result<std::int64_t> count_articles(std::string_view project_name, const PageRequest& request) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto select, db.prepare(count_sql(request)));
  int parameter = 0;
  // Only the filter is bound, as count_sql has no limit or offset. For type 2 without a status
  // nothing is bound at all.
  QV_TRY(bind_filter(select, request, parameter));
  QV_TRY_ASSIGN(const bool has_row, select.step());
  if (!has_row) return 0;
  return select.read_int64(0);
}

}  // namespace quorvane::articles
