#include "storage/deployed_comparison.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/unicode_text.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::storage {
namespace {

namespace fs = std::filesystem;

// ---- Reading columns ----

// The column's text without a copy; valid until the statement moves on.
std::optional<std::string_view> text_view(const Statement& statement, int column) {
  if (statement.column_type(column) != SQLITE_TEXT) return std::nullopt;
  const auto* data = sqlite3_column_text(statement.handle(), column);
  int size = sqlite3_column_bytes(statement.handle(), column);
  if (data == nullptr || size <= 0) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string text_or_empty(const Statement& statement, int column) {
  return statement.read_text(column).value_or(std::string());
}

std::int64_t integer_or_zero(const Statement& statement, int column) {
  return statement.read_int64(column).value_or(0);
}

// A 32-bit value; anything else reads as 0.
std::int64_t int32_or_zero(const Statement& statement, int column) {
  std::int64_t value = integer_or_zero(statement, column);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return value;
}

Result<bool> single_boolean(Connection& db, std::string_view sql) {
  QV_TRY_ASSIGN(auto statement, db.prepare(sql));
  QV_TRY_ASSIGN(bool row, statement.step());
  if (!row) return fail("Query returned no rows");
  QV_TRY_ASSIGN(std::int64_t value, statement.read_int64(0));
  return value != 0;
}

// Whether two contents are equal once line ends and outer white space are
// normalised; equal bytes need no normalising.
bool same_content(std::string_view left, std::string_view right) {
  if (left == right) return true;
  return normalize_line_endings(left) == normalize_line_endings(right);
}

// ---- The URI of a copy ----

bool is_uri_path_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

// "file:" + the percent-encoded absolute path + "?mode=ro".
std::string read_only_uri(const fs::path& path) {
  std::string uri = "file:";
  for (unsigned char c : fs::absolute(path).string()) {
    if (is_uri_path_character(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  uri += "?mode=ro";
  return uri;
}

// ---- The article comparison ----

constexpr std::string_view site_fields_sql =
    "SELECT p.site_title IS NOT d.site_title, "
    "p.site_meta_description IS NOT d.site_meta_description, "
    "p.translation_data_json IS NOT d.translation_data_json OR "
    "p.image_optimization_json IS NOT d.image_optimization_json, "
    "COALESCE(p.adsense_code, '') != COALESCE(d.adsense_code, '') "
    "FROM main.projects p INNER JOIN deployed.projects d ON p.name = d.name";

// ---- The compared article fields, declared once ----

// How a field is read from its column and compared.
enum class FieldKind {
  text,           // NULL reads as empty
  content,        // compared after normalize_line_endings
  integer,        // NULL reads as 0
  status,         // a 32-bit value; anything else reads as 0
  flag,           // an integer; the per-article report shows it as a boolean
  optional_text,  // the whole-site report tells NULL from empty; the per-article one does not
  theme,          // "custom_theme" of the article's layout text, else the default theme
};

// What the whole-site report does with a field.
enum class SiteUse {
  compared,  // a difference is a field change
  status,    // read on both sides for the status change
  unused,    // not read by the whole-site query
};

struct ComparedField {
  std::string_view name;  // the column and the name in the per-article report
  FieldKind kind;
  SiteUse site_use;
};

// In the order the per-article report lists differing fields.
constexpr std::array compared_fields = {
    ComparedField{"title", FieldKind::text, SiteUse::compared},
    ComparedField{"content", FieldKind::content, SiteUse::compared},
    ComparedField{"slug", FieldKind::text, SiteUse::compared},
    ComparedField{"status", FieldKind::status, SiteUse::status},
    ComparedField{"date", FieldKind::integer, SiteUse::compared},
    ComparedField{"excerpt", FieldKind::text, SiteUse::compared},
    ComparedField{"thumbnail_source", FieldKind::optional_text, SiteUse::compared},
    ComparedField{"no_thumbnail", FieldKind::flag, SiteUse::compared},
    ComparedField{"exclude_from_recent", FieldKind::flag, SiteUse::compared},
    ComparedField{"noindex", FieldKind::flag, SiteUse::compared},
    ComparedField{"custom_theme", FieldKind::theme, SiteUse::unused},
    ComparedField{"use_custom_layout", FieldKind::integer, SiteUse::unused},
    ComparedField{"is_direct_html", FieldKind::flag, SiteUse::compared},
};

constexpr std::size_t field_index(std::string_view name) {
  for (std::size_t index = 0; index < compared_fields.size(); ++index) {
    if (compared_fields[index].name == name) return index;
  }
  throw "unknown field";  // only reached at compile time
}

constexpr std::size_t title_field = field_index("title");
constexpr std::size_t slug_field = field_index("slug");
constexpr std::size_t status_field = field_index("status");

// The columns of the whole-site query: the article id, each read field of the
// live article, the same of the deployed one, then the layout columns.
class SiteRowColumns {
 public:
  static constexpr int id = 0;
  static constexpr int count = [] {
    int read = 0;
    for (const ComparedField& field : compared_fields) read += field.site_use != SiteUse::unused;
    return read;
  }();
  static constexpr int layout_flag = 1 + 2 * count;
  static constexpr int use_custom_layout = layout_flag + 1;
  static constexpr int live_layout = layout_flag + 2;
  static constexpr int deployed_layout = layout_flag + 3;
  static constexpr int unpublished = layout_flag + 4;

  // The live column of field `index`, or -1 when the whole-site query does not read it.
  static constexpr int live(std::size_t index) {
    if (compared_fields[index].site_use == SiteUse::unused) return -1;
    int column = 1;
    for (std::size_t before = 0; before < index; ++before) {
      column += compared_fields[before].site_use != SiteUse::unused;
    }
    return column;
  }
  static constexpr int deployed(std::size_t index) { return live(index) + count; }
};

std::string site_article_sql() {
  std::string live;
  std::string deployed;
  for (const ComparedField& field : compared_fields) {
    if (field.site_use == SiteUse::unused) continue;
    live += fmt::format("a.{}, ", field.name);
    deployed += fmt::format("d.{}, ", field.name);
  }
  return "SELECT a.id, " + live + deployed +
         "CASE WHEN al_main.layouts_json IS NULL AND al_dep.layouts_json IS NULL THEN 0 "
         "WHEN al_main.layouts_json IS NULL OR al_dep.layouts_json IS NULL THEN 1 "
         "WHEN al_main.layouts_json != al_dep.layouts_json THEN 1 ELSE 0 END, "
         "a.use_custom_layout, al_main.layouts_json, al_dep.layouts_json, "
         "(d.status != 0 AND a.status = 0) "
         "FROM main.articles a "
         "LEFT JOIN deployed.articles d ON a.id = d.id "
         "LEFT JOIN main.article_layouts al_main ON a.id = al_main.article_id "
         "LEFT JOIN deployed.article_layouts al_dep ON a.id = al_dep.article_id "
         "WHERE a.id BETWEEN ?1 AND ?2";
}

// Deployed articles that are gone from the live database. The ids are found
// from both tables' keys alone: a status lies behind each article's content in
// its row, and reading it for every deployed article would read the copy a
// second time. Withdrawn articles still present are found by the row pass.
constexpr std::string_view removed_sql =
    "SELECT d.id, d.title, d.slug, d.status FROM deployed.articles d "
    "WHERE d.id IN (SELECT id FROM deployed.articles EXCEPT SELECT id FROM main.articles) "
    "AND d.status != 0";

constexpr std::int64_t own_layout = 2;
constexpr std::int64_t deployed_map_size = std::int64_t{1} << 30;

json::Value diff_entry(std::int64_t id, std::string title, std::string slug, std::int64_t status,
                       std::string_view reason) {
  json::Object entry;
  entry.emplace("id", id);
  entry.emplace("title", std::move(title));
  entry.emplace("slug", std::move(slug));
  entry.emplace("status", status);
  entry.emplace("reason", std::string(reason));
  return entry;
}

Result<bool> global_change(Connection& db) {
  QV_TRY_ASSIGN(auto site_fields, db.prepare(site_fields_sql));
  bool changed = site_layout_changed(db).value_or(false) ||
                 block_instance_count_changed(db).value_or(false) ||
                 block_settings_changed(db).value_or(false);
  QV_TRY_ASSIGN(bool row, site_fields.step());
  if (!row) return true;  // no project row with the same name on both sides
  for (int column = 0; column < 4; ++column) {
    if (integer_or_zero(site_fields, column) != 0) changed = true;  // NULL counts as false
  }
  return changed;
}

// Whether the two layouts differ for an article with a layout of its own: only
// the first "1fr" column counts.
bool own_layout_differs(const Statement& row) {
  auto live = text_view(row, SiteRowColumns::live_layout);
  auto deployed = text_view(row, SiteRowColumns::deployed_layout);
  if (!live || !deployed) return true;
  auto live_main = normalize_layout_json(*live);
  if (!live_main) return true;
  auto deployed_main = normalize_layout_json(*deployed);
  if (!deployed_main) return true;
  return !(*live_main == *deployed_main);
}

std::string_view pick_reason(bool fields, bool layout, bool status) {
  if (layout) return fields ? "changed_all" : "layout_changed";
  if (status) return "status_changed";
  return fields ? "changed" : std::string_view();
}

// Whether one field differs between the live and the deployed article of the row.
bool site_field_differs(const Statement& row, std::size_t index) {
  const int live = SiteRowColumns::live(index);
  const int deployed = SiteRowColumns::deployed(index);
  switch (compared_fields[index].kind) {
    case FieldKind::text:
      return text_view(row, live).value_or("") != text_view(row, deployed).value_or("");
    case FieldKind::content:
      return !same_content(text_view(row, live).value_or(""),
                           text_view(row, deployed).value_or(""));
    case FieldKind::optional_text:
      return text_view(row, live) != text_view(row, deployed);
    case FieldKind::status:
      return int32_or_zero(row, live) != int32_or_zero(row, deployed);
    case FieldKind::integer:
    case FieldKind::flag:
      return integer_or_zero(row, live) != integer_or_zero(row, deployed);
    case FieldKind::theme:
      return false;
  }
  return false;
}

bool site_fields_differ(const Statement& row) {
  for (std::size_t index = 0; index < compared_fields.size(); ++index) {
    if (compared_fields[index].site_use != SiteUse::compared) continue;
    if (site_field_differs(row, index)) return true;
  }
  return false;
}

// The ids from `first` to `last`, both included.
struct IdRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// An entry of the deleted list with its id, by which the lists are merged.
struct DeletedEntry {
  std::int64_t id = 0;
  json::Value entry;
};

// What the row pass finds in one id range.
struct RangeLists {
  json::Array changed;
  std::vector<DeletedEntry> unpublished;
};

// A deployed article as the deleted list shows it; none when a field cannot
// be read, as such a row is passed over.
std::optional<DeletedEntry> deleted_entry(const Statement& row, int id_column, int title_column,
                                          int slug_column, int status_column,
                                          std::string_view reason) {
  auto id = row.read_int64(id_column);
  auto title = row.read_text(title_column);
  auto slug = row.read_text(slug_column);
  auto status = row.read_int64(status_column);
  if (!id || !title || !slug || !status) return std::nullopt;
  return DeletedEntry{*id, diff_entry(*id, std::move(*title), std::move(*slug), *status, reason)};
}

Result<RangeLists> changed_articles(Connection& db, IdRange range) {
  static const std::string sql = site_article_sql();
  QV_TRY_ASSIGN(auto row, db.prepare(sql));
  QV_TRY(row.bind_all(range.first, range.last));
  RangeLists lists;
  json::Array& changed = lists.changed;
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, row.step());
    if (!has_row) break;
    if (integer_or_zero(row, SiteRowColumns::unpublished) != 0) {
      auto entry = deleted_entry(row, SiteRowColumns::id, SiteRowColumns::deployed(title_field),
                                 SiteRowColumns::deployed(slug_field),
                                 SiteRowColumns::deployed(status_field), "unpublished");
      if (entry) lists.unpublished.push_back(std::move(*entry));
    }
    QV_TRY_ASSIGN(std::int64_t id, row.read_int64(SiteRowColumns::id));
    QV_TRY_ASSIGN(std::string slug, row.read_text(SiteRowColumns::live(slug_field)));
    QV_TRY_ASSIGN(std::string title, row.read_text(SiteRowColumns::live(title_field)));
    std::int64_t status = int32_or_zero(row, SiteRowColumns::live(status_field));
    if (row.column_type(SiteRowColumns::deployed(slug_field)) == SQLITE_NULL) {
      if (status != 0) changed.push_back(diff_entry(id, title, slug, status, "new"));
      continue;
    }
    QV_TRY(row.read_text(SiteRowColumns::deployed(title_field)));
    std::int64_t deployed_status = int32_or_zero(row, SiteRowColumns::deployed(status_field));
    if (status == 0 && deployed_status == 0) continue;

    bool layout = integer_or_zero(row, SiteRowColumns::layout_flag) != 0;
    if (layout && integer_or_zero(row, SiteRowColumns::use_custom_layout) == own_layout) {
      layout = own_layout_differs(row);
    }
    bool fields = site_fields_differ(row);
    std::string_view reason = pick_reason(fields, layout, status != deployed_status);
    if (reason.empty()) continue;
    changed.push_back(diff_entry(id, std::move(title), std::move(slug), status, reason));
  }
  return lists;
}

// ---- Reading the articles in parallel ----

// Reading the joined rows is nearly all of the comparison's time, and each
// article is judged on its own: the id span is cut into ranges, each read on a
// connection of its own. Below this many ids a range costs more than it saves.
constexpr std::uint64_t min_ids_per_range = 2000;
constexpr std::uint64_t max_ranges = 4;

// The copy is never written while attached: mapping it spares a copy of every
// page read. The live file stays read through the page cache, as elsewhere.
void map_deployed_copy(Connection& db) {
  (void)db.execute(fmt::format("PRAGMA {}.mmap_size = {}", deployed_schema, deployed_map_size));
}

// The lowest and highest article id, or none without articles.
Result<std::optional<IdRange>> article_id_span(Connection& db) {
  QV_TRY_ASSIGN(auto span, db.prepare("SELECT min(id), max(id) FROM main.articles"));
  QV_TRY_ASSIGN(bool row, span.step());
  if (!row || span.column_type(0) == SQLITE_NULL) return std::nullopt;
  QV_TRY_ASSIGN(std::int64_t first, span.read_int64(0));
  QV_TRY_ASSIGN(std::int64_t last, span.read_int64(1));
  return IdRange{first, last};
}

// `span` cut into consecutive ranges of about the same width, in id order. The
// widths are counted unsigned, so that ids at both ends of the 64-bit range do
// not overflow.
std::vector<IdRange> split_ids(IdRange span) {
  const std::uint64_t width = static_cast<std::uint64_t>(span.last) -
                              static_cast<std::uint64_t>(span.first);  // ids less one
  const std::uint64_t parts = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>({usable_cores(), max_ranges, width / min_ids_per_range}));
  const std::uint64_t step = width / parts;
  std::vector<IdRange> ranges;
  std::uint64_t first = static_cast<std::uint64_t>(span.first);
  for (std::uint64_t part = 0; part < parts; ++part) {
    const std::uint64_t last =
        part + 1 == parts ? static_cast<std::uint64_t>(span.last) : first + step - 1;
    ranges.push_back({static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
    first = last + 1;
  }
  return ranges;
}

// Another read-only connection on the live database, with the copy attached.
Result<Connection> open_comparison_reader(const fs::path& live, const fs::path& copy) {
  QV_TRY_ASSIGN(auto db, Connection::open(live, OpenMode::read_only));
  QV_TRY(attach_deployed_copy(db, copy));
  map_deployed_copy(db);
  return db;
}

// The row pass over every range, the lists joined in id order. The first
// range is read on `db`; each range reads in its own read transaction, as the
// whole-site checks and the deleted list already do.
Result<RangeLists> changed_articles(Connection& db, const fs::path& live, const fs::path& copy) {
  QV_TRY_ASSIGN(const auto span, article_id_span(db));
  if (!span) return RangeLists();
  const std::vector<IdRange> ranges = split_ids(*span);
  std::vector<Result<RangeLists>> parts(ranges.size());
  {
    std::vector<std::jthread> readers;
    for (std::size_t part = 1; part < ranges.size(); ++part) {
      readers.emplace_back([&, part] {
        auto reader = open_comparison_reader(live, copy);
        parts[part] = reader ? changed_articles(*reader, ranges[part])
                             : Result<RangeLists>(fail(std::move(reader).error()));
      });
    }
    parts[0] = changed_articles(db, ranges[0]);
  }
  RangeLists joined;
  for (auto& part : parts) {
    if (!part) return fail(std::move(part).error());
    std::move(part->changed.begin(), part->changed.end(), std::back_inserter(joined.changed));
    std::move(part->unpublished.begin(), part->unpublished.end(),
              std::back_inserter(joined.unpublished));
  }
  return joined;
}

// The deleted list in id order: the removed articles merged with the
// withdrawn ones that the row pass found.
Result<json::Array> deleted_articles(Connection& db, std::vector<DeletedEntry> unpublished) {
  QV_TRY_ASSIGN(auto row, db.prepare(removed_sql));
  std::vector<DeletedEntry> removed;
  for (;;) {
    auto has_row = row.step();
    if (!has_row || !*has_row) break;  // a failed step ends the list, keeping what was read
    if (auto entry = deleted_entry(row, 0, 1, 2, 3, "deleted"))
      removed.push_back(std::move(*entry));
  }
  std::vector<DeletedEntry> merged;
  merged.reserve(removed.size() + unpublished.size());
  std::merge(
      std::make_move_iterator(removed.begin()), std::make_move_iterator(removed.end()),
      std::make_move_iterator(unpublished.begin()), std::make_move_iterator(unpublished.end()),
      std::back_inserter(merged),
      [](const DeletedEntry& left, const DeletedEntry& right) { return left.id < right.id; });
  json::Array deleted;
  deleted.reserve(merged.size());
  for (DeletedEntry& entry : merged) deleted.push_back(std::move(entry.entry));
  return deleted;
}

json::Value report(bool global, json::Array changed, json::Array deleted) {
  json::Object answer;
  answer.emplace("is_global_changed", global);
  answer.emplace("changed", std::move(changed));
  answer.emplace("deleted", std::move(deleted));
  return answer;
}

// ---- The field comparison ----

// The columns of the snapshot query: the article id, each field read from its
// column, then the layout text that the theme comes from.
constexpr int snapshot_column(std::size_t index) {
  if (compared_fields[index].kind == FieldKind::theme) return compared_fields.size();
  int column = 1;
  for (std::size_t before = 0; before < index; ++before) {
    column += compared_fields[before].kind != FieldKind::theme;
  }
  return column;
}

std::string snapshot_sql() {
  std::string columns;
  for (const ComparedField& field : compared_fields) {
    if (field.kind != FieldKind::theme) columns += fmt::format("a.{}, ", field.name);
  }
  return "SELECT a.id, " + columns +
         "al.layouts_json FROM articles a LEFT JOIN article_layouts al ON a.id = al.article_id "
         "WHERE a.id IN (SELECT value FROM json_each(?1))";
}

constexpr std::string_view default_theme = "wp-like";

std::string theme_of_layout(std::string_view layout_json) {
  auto layout = json::parse(layout_json);
  if (!layout) return std::string(default_theme);
  const json::Value* theme = layout->find("custom_theme");
  if (theme == nullptr || !theme->is_string()) return std::string(default_theme);
  return theme->as_string();
}

json::Value field_change(json::Value current, json::Value past) {
  json::Object change;
  change.emplace("current", std::move(current));
  change.emplace("past", std::move(past));
  return change;
}

json::Value new_article_entry(std::int64_t id) {
  json::Object entry;
  entry.emplace("id", id);
  entry.emplace("is_changed", false);
  entry.emplace("changed_fields", json::Array());
  entry.emplace("diff_details", json::Object());
  entry.emplace("is_new", true);
  return entry;
}

json::Value compare_snapshots(const ArticleSnapshot& current, const ArticleSnapshot& past) {
  json::Array changed;
  json::Object details;
  for (std::size_t index = 0; index < compared_fields.size(); ++index) {
    const json::Value& now = current.fields[index];
    const json::Value& then = past.fields[index];
    if (now == then) continue;
    std::string name(compared_fields[index].name);
    changed.emplace_back(name);
    details.emplace(std::move(name), field_change(now, then));
  }
  json::Object entry;
  entry.emplace("id", current.id);
  entry.emplace("is_changed", !changed.empty());
  entry.emplace("changed_fields", std::move(changed));
  entry.emplace("diff_details", std::move(details));
  entry.emplace("past_status", past.fields[status_field]);
  return entry;
}

// One field of a snapshot row as the per-article report shows it. The id, slug
// and title must be readable.
Result<json::Value> snapshot_field(const Statement& row, std::size_t index) {
  const int column = snapshot_column(index);
  if (index == slug_field || index == title_field) {
    QV_TRY_ASSIGN(std::string text, row.read_text(column));
    return json::Value(std::move(text));
  }
  switch (compared_fields[index].kind) {
    case FieldKind::text:
    case FieldKind::optional_text:
      return json::Value(text_or_empty(row, column));
    case FieldKind::content:
      return json::Value(normalize_line_endings(text_view(row, column).value_or("")));
    case FieldKind::integer:
      return json::Value(integer_or_zero(row, column));
    case FieldKind::status:
      return json::Value(int32_or_zero(row, column));
    case FieldKind::flag:
      return json::Value(integer_or_zero(row, column) != 0);
    case FieldKind::theme:
      return json::Value(theme_of_layout(text_view(row, column).value_or("")));
  }
  return json::Value();
}

std::string ids_json(const std::vector<std::int64_t>& ids) {
  json::Array array;
  array.reserve(ids.size());
  for (std::int64_t id : ids) array.emplace_back(id);
  return json::write(json::Value(std::move(array)));
}

// The snapshots of the deployed copy; empty when it cannot be read.
ArticleSnapshots deployed_snapshots(const std::optional<fs::path>& copy,
                                    const std::vector<std::int64_t>& ids) {
  if (!copy) return {};
  auto db = Connection::open(*copy, OpenMode::read_only);
  if (!db) return {};
  return load_articles_by_ids(*db, ids).value_or(ArticleSnapshots());
}

}  // namespace

// ---- Public routines ----

std::optional<fs::path> newest_deployed_copy(const fs::path& project_folder) {
  std::error_code error;
  fs::directory_iterator entries(project_folder / backups_folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    std::error_code status_error;
    if (!fs::is_regular_file(entries->path(), status_error) || status_error) continue;
    std::string name = entries->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(deployed_copy_prefix) || !name.ends_with(".db")) {
      continue;
    }
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  return project_folder / backups_folder / *std::max_element(names.begin(), names.end());
}

std::string normalize_line_endings(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') continue;
    joined += text[index];
  }
  return std::string(trim_unicode_whitespace(joined));
}

std::optional<json::Value> normalize_layout_json(std::string_view layout_json) {
  auto layout = json::parse(layout_json);
  if (!layout || !layout->is_object()) return std::nullopt;
  const json::Value* columns = layout->find("columns");
  if (columns == nullptr || !columns->is_array()) return std::nullopt;
  for (const json::Value& column : columns->as_array()) {
    const json::Value* width = column.find("width");
    if (width == nullptr || !width->is_string() || width->as_string() != "1fr") continue;
    json::Object main_column;
    const json::Value* blocks = column.find("blocks");
    const json::Value* rows = column.find("rows");
    main_column.emplace("blocks", blocks != nullptr ? *blocks : json::Value());
    main_column.emplace("rows", rows != nullptr ? *rows : json::Value());
    return json::Value(std::move(main_column));
  }
  return std::nullopt;
}

Status attach_deployed_copy(Connection& db, const fs::path& copy) {
  QV_TRY_ASSIGN(auto attach, db.prepare("ATTACH DATABASE ?1 AS deployed"));
  QV_TRY(attach.bind(1, read_only_uri(copy)));
  QV_TRY(attach.run());
  // A connection without URI file names would have opened some other file.
  if (sqlite3_db_readonly(db.handle(), "deployed") != 1) {
    (void)db.execute("DETACH DATABASE deployed");
    return fail("the deployed copy could not be opened read-only");
  }
  return {};
}

Result<bool> site_layout_changed(Connection& db) {
  return single_boolean(
      db,
      "SELECT (SELECT layouts_json FROM main.article_layouts WHERE article_id = -1) IS NOT "
      "(SELECT layouts_json FROM deployed.article_layouts WHERE article_id = -1)");
}

Result<bool> block_instance_count_changed(Connection& db) {
  return single_boolean(db,
                        "SELECT (SELECT COUNT(*) FROM main.block_instances) != "
                        "(SELECT COUNT(*) FROM deployed.block_instances)");
}

Result<bool> block_settings_changed(Connection& db) {
  return single_boolean(db,
                        "SELECT EXISTS (SELECT block_id, instance_number, settings_json "
                        "FROM main.block_instances EXCEPT SELECT block_id, instance_number, "
                        "settings_json FROM deployed.block_instances)");
}

Result<json::Value> compare_with_deployed_copy(std::string_view project_name) {
  QV_TRY_ASSIGN(auto live, project_db_path(project_name));
  QV_TRY_ASSIGN(auto db, open_project_db(project_name, IfMissing::fail));
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  auto copy = newest_deployed_copy(folder);
  if (!copy) return report(true, {}, {});
  QV_TRY(attach_deployed_copy(db, *copy));
  map_deployed_copy(db);
  QV_TRY_ASSIGN(bool global, global_change(db));
  QV_TRY_ASSIGN(auto lists, changed_articles(db, live, *copy));
  QV_TRY_ASSIGN(auto deleted, deleted_articles(db, std::move(lists.unpublished)));
  return report(global, std::move(lists.changed), std::move(deleted));
}

Result<ArticleSnapshots> load_articles_by_ids(Connection& db,
                                              const std::vector<std::int64_t>& ids) {
  static const std::string sql = snapshot_sql();
  QV_TRY_ASSIGN(auto row, db.prepare(sql));
  QV_TRY(row.bind(1, ids_json(ids)));
  ArticleSnapshots snapshots;
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, row.step());
    if (!has_row) break;
    ArticleSnapshot snapshot;
    QV_TRY_ASSIGN(snapshot.id, row.read_int64(0));
    snapshot.fields.reserve(compared_fields.size());
    for (std::size_t index = 0; index < compared_fields.size(); ++index) {
      QV_TRY_ASSIGN(json::Value field, snapshot_field(row, index));
      snapshot.fields.push_back(std::move(field));
    }
    snapshots.insert_or_assign(snapshot.id, std::move(snapshot));
  }
  return snapshots;
}

Result<json::Value> compare_articles_with_deployed_copy(std::string_view project_name,
                                                        const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return json::Value(json::Array());
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  auto copy = newest_deployed_copy(folder);
  ArticleSnapshots current;
  {
    QV_TRY_ASSIGN(auto db, open_project_db(project_name, IfMissing::fail));
    QV_TRY_ASSIGN(current, load_articles_by_ids(db, ids));
  }
  ArticleSnapshots past = deployed_snapshots(copy, ids);
  json::Array entries;
  for (std::int64_t id : ids) {
    auto local = current.find(id);
    if (local == current.end()) continue;
    auto deployed = past.find(id);
    if (deployed == past.end()) {
      entries.push_back(new_article_entry(id));
      continue;
    }
    entries.push_back(compare_snapshots(local->second, deployed->second));
  }
  return json::Value(std::move(entries));
}

}  // namespace quorvane::storage
