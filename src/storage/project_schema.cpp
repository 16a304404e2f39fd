#include "storage/project_schema.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "storage/databases.hpp"
#include "storage/file_asset_schema.hpp"
#include "storage/schema_step.hpp"

namespace quorvane::storage {
namespace {

// Each ALTER comes right after the CREATE of its table, so that an older table
// gets its column before anything (the index on original_filename) uses it.
constexpr std::array<SchemaStep, 20> schema_steps = {{
    {"CREATE TABLE IF NOT EXISTS projects (name TEXT PRIMARY KEY, site_title TEXT NOT NULL, "
     "site_meta_description TEXT, account_id TEXT, project_id INTEGER, translation_data_json "
     "TEXT, image_optimization_json TEXT, system_config_json TEXT, last_deployed_data TEXT, "
     "adsense_code TEXT, editor_config_json TEXT)",
     false},
    {"ALTER TABLE projects ADD COLUMN editor_config_json TEXT", true},
    {"ALTER TABLE projects ADD COLUMN named_layouts_json TEXT", true},
    {"CREATE TABLE IF NOT EXISTS articles (id INTEGER PRIMARY KEY, slug TEXT NOT NULL, title "
     "TEXT NOT NULL, content TEXT, date INTEGER, modified_date INTEGER, excerpt TEXT, status "
     "INTEGER DEFAULT 0, use_custom_layout INTEGER, exclude_from_recent INTEGER DEFAULT 0, "
     "noindex INTEGER DEFAULT 0, thumbnail_source TEXT, no_thumbnail INTEGER DEFAULT 0, "
     "article_type INTEGER NOT NULL DEFAULT 1, is_direct_html INTEGER DEFAULT 0, direct_html "
     "TEXT)",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_articles_pagination ON articles (article_type, status, "
     "date, id)",
     false},
    // The site's article index reads these columns of every row. Without this
    // index that read scans the whole table, bodies and all; led by id, the
    // index hands the rows over in the table's own order.
    {"CREATE INDEX IF NOT EXISTS idx_articles_summary ON articles (id, slug, title, date, "
     "status, article_type)",
     false},
    {"CREATE TABLE IF NOT EXISTS taxonomies (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT "
     "UNIQUE NOT NULL, label TEXT NOT NULL)",
     false},
    {"CREATE TABLE IF NOT EXISTS terms (id INTEGER PRIMARY KEY AUTOINCREMENT, taxonomy_id "
     "INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(taxonomy_id, name), FOREIGN KEY(taxonomy_id) "
     "REFERENCES taxonomies(id) ON DELETE CASCADE)",
     false},
    {"CREATE TABLE IF NOT EXISTS article_terms (article_id INTEGER NOT NULL, taxonomy_id "
     "INTEGER NOT NULL, term_id INTEGER NOT NULL, PRIMARY KEY(article_id, taxonomy_id, "
     "term_id), FOREIGN KEY(term_id) REFERENCES terms(id) ON DELETE CASCADE, FOREIGN "
     "KEY(taxonomy_id) REFERENCES taxonomies(id) ON DELETE CASCADE)",
     false},
    // The cascade from terms looks up article_terms by term_id; the primary key
    // does not start with it, so without this index each deleted term scans the table.
    {"CREATE INDEX IF NOT EXISTS idx_article_terms_term ON article_terms (term_id)", false},
    {"CREATE TABLE IF NOT EXISTS assets_dictionary (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "asset_hash TEXT UNIQUE NOT NULL, target_width INTEGER, target_format INTEGER, file_size "
     "INTEGER, created_at INTEGER, original_filename TEXT)",
     false},
    {"ALTER TABLE assets_dictionary ADD COLUMN original_filename TEXT", true},
    {"CREATE TABLE IF NOT EXISTS project_assets (article_id INTEGER NOT NULL, asset_id INTEGER "
     "NOT NULL, size INTEGER NOT NULL, target_width INTEGER, target_format INTEGER, file_size "
     "INTEGER, PRIMARY KEY(article_id, asset_id, size))",
     false},
    {"ALTER TABLE project_assets ADD COLUMN target_height INTEGER", true},
    {"CREATE INDEX IF NOT EXISTS idx_project_assets_asset ON project_assets (asset_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_assets_dictionary_original_filename ON assets_dictionary "
     "(original_filename)",
     false},
    {"CREATE TABLE IF NOT EXISTS block_instances (block_id INTEGER NOT NULL, instance_number "
     "INTEGER NOT NULL, settings_json TEXT NOT NULL, PRIMARY KEY(block_id, instance_number))",
     false},
    {"CREATE TABLE IF NOT EXISTS article_layouts (article_id INTEGER PRIMARY KEY, layouts_json "
     "TEXT NOT NULL, background_json TEXT, custom_theme TEXT)",
     false},
    {"INSERT OR IGNORE INTO taxonomies (key, label) VALUES ('tag', 'Tag')", false},
    {"INSERT OR IGNORE INTO taxonomies (key, label) VALUES ('category', 'Category')", false},
}};

// Every step that makes something in a site's database: the schema's own and
// those of the tables made on demand, which a site may hold or not.
std::vector<SchemaStep> every_step() {
  std::vector<SchemaStep> steps(schema_steps.begin(), schema_steps.end());
  const auto on_demand = file_asset_schema_steps();
  steps.insert(steps.end(), on_demand.begin(), on_demand.end());
  return steps;
}

// "ALTER TABLE <table> ADD COLUMN <column> <type>": the table and the column.
std::pair<std::string_view, std::string_view> added_column(std::string_view sql) {
  std::array<std::string_view, 6> words{};
  std::size_t start = 0;
  for (std::string_view& word : words) {
    const std::size_t end = std::min(sql.find(' ', start), sql.size());
    word = sql.substr(start, end - start);
    start = std::min(end + 1, sql.size());
  }
  return {words[2], words[5]};
}

// The columns of the table `table`; none when there is no such table (a view
// of that name is none either).
Result<std::vector<std::string>> column_names(Connection& db, std::string_view table) {
  QV_TRY_ASSIGN(auto columns, db.prepare("SELECT info.name FROM sqlite_schema AS entry, "
                                         "pragma_table_info(entry.name) AS info WHERE "
                                         "entry.type = 'table' AND entry.name = ?1"));
  QV_TRY(columns.bind(1, table));
  std::vector<std::string> names;
  for (;;) {
    QV_TRY_ASSIGN(bool row, columns.step());
    if (!row) return names;
    names.push_back(columns.column_bytes(0));
  }
}

Status run_schema_steps(Connection& db) {
  QV_TRY_ASSIGN(auto transaction, Transaction::begin(db));
  QV_TRY(run_steps(db, schema_steps));
  return transaction.commit();
}

Result<std::vector<TableColumns>> tables_of_schema(Connection& db) {
  QV_TRY_ASSIGN(auto tables, db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                        "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"));
  std::vector<TableColumns> shape;
  for (;;) {
    QV_TRY_ASSIGN(bool row, tables.step());
    if (!row) break;
    TableColumns table{tables.column_bytes(0), {}};
    QV_TRY_ASSIGN(table.columns, column_names(db, table.table));
    shape.push_back(std::move(table));
  }
  for (const auto& step : every_step()) {
    if (!step.adds_column) continue;
    const auto [table_name, column] = added_column(step.sql);
    for (TableColumns& table : shape) {
      if (table.table == table_name) std::erase(table.columns, column);
    }
  }
  return shape;
}

// A row for each thing the steps make: each table and index by name, each
// column of each table, and each taxonomy by key (the seeded ones among them).
// Where there is no taxonomies table it fails to prepare.
constexpr std::string_view contents_sql =
    "SELECT type, name, '' FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
    "UNION ALL SELECT 'column', entry.name, info.name FROM sqlite_schema AS entry, "
    "pragma_table_info(entry.name) AS info WHERE entry.type = 'table' AND entry.name NOT LIKE "
    "'sqlite\\_%' ESCAPE '\\' UNION ALL SELECT 'taxonomy', key, '' FROM taxonomies";

// The rows of contents_sql in `db`, each as one text, sorted.
Result<std::vector<std::string>> schema_contents(Connection& db) {
  QV_TRY_ASSIGN(auto select, db.prepare(contents_sql));
  std::vector<std::string> contents;
  for (;;) {
    QV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    // No name holds a NUL, so the three parts cannot run into each other.
    contents.push_back(select.column_bytes(0) + '\0' + select.column_bytes(1) + '\0' +
                       select.column_bytes(2));
  }
  std::ranges::sort(contents);
  return contents;
}

// One entry of sqlite_schema.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;  // none for the indexes of a table's own constraints
};

Result<std::vector<SchemaObject>> schema_objects(Connection& db) {
  QV_TRY_ASSIGN(auto select,
                db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid"));
  std::vector<SchemaObject> objects;
  for (;;) {
    QV_TRY_ASSIGN(bool row, select.step());
    if (!row) return objects;
    SchemaObject object{select.column_bytes(0), select.column_bytes(1), select.column_bytes(2),
                        std::nullopt};
    if (!select.column_is_null(3)) object.sql = select.column_bytes(3);
    objects.push_back(std::move(object));
  }
}

// Each column of `table` as one text of everything SQLite knows of it: name,
// declared type, NOT NULL, default, place in the primary key, hidden or generated.
Result<std::vector<std::string>> column_definitions(Connection& db, std::string_view table) {
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT name, type, \"notnull\", quote(dflt_value), pk, "
                                        "hidden FROM pragma_table_xinfo(?1)"));
  QV_TRY(select.bind(1, table));
  std::vector<std::string> columns;
  for (;;) {
    QV_TRY_ASSIGN(bool row, select.step());
    if (!row) return columns;
    std::string column;
    for (int index = 0; index < 6; ++index) column += select.column_bytes(index) + '\0';
    columns.push_back(std::move(column));
  }
}

// `sql` with each run of white space outside quotes made one space, and none
// next to a bracket or a comma: a table's text reads the same however its
// lines were laid out and wherever an ALTER put its addition.
std::string compact_sql(std::string_view sql) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto is_tight = [](char c) { return c == '(' || c == ')' || c == ','; };
  std::string out;
  char quote = 0;
  bool pending_space = false;
  for (const char c : sql) {
    if (quote == 0 && is_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && quote == 0 && !out.empty() && !is_tight(out.back()) && !is_tight(c))
      out += ' ';
    pending_space = false;
    out += c;
    if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote == 0 && (c == '\'' || c == '"' || c == '`')) {
      quote = c;
    } else if (quote == 0 && c == '[') {
      quote = ']';
    }
  }
  return out;
}

// The text SQLite keeps for `table`, compacted, less the column definitions
// the upgrade steps add (",named_layouts_json TEXT"), so that a table made
// whole and one an ALTER brought up to date read the same.
std::string without_added_columns(std::string_view table_sql, std::string_view table) {
  std::string sql = compact_sql(table_sql);
  for (const auto& step : every_step()) {
    if (!step.adds_column || added_column(step.sql).first != table) continue;
    constexpr std::string_view keyword = " ADD COLUMN ";
    const std::string added =
        "," + compact_sql(step.sql.substr(step.sql.find(keyword) + keyword.size()));
    for (std::size_t at = sql.find(added); at != std::string::npos; at = sql.find(added, at)) {
      const std::size_t end = at + added.size();
      if (end < sql.size() && (sql[end] == ',' || sql[end] == ')')) {
        sql.erase(at, added.size());
      } else {
        at = end;
      }
    }
  }
  return sql;
}

struct BuiltSchema {
  std::vector<TableColumns> required;
  std::vector<std::string> contents;
  std::vector<SchemaObject> objects;
  std::map<std::string, std::vector<std::string>> columns;  // by table
};

// The steps run once on an empty in-memory database, read back: what every
// site holds, then with the tables made on demand what a site may hold.
Result<BuiltSchema> build_schema() {
  QV_TRY_ASSIGN(auto db, Connection::open(":memory:"));
  QV_TRY(run_schema_steps(db));
  BuiltSchema built;
  QV_TRY_ASSIGN(built.required, tables_of_schema(db));
  QV_TRY_ASSIGN(built.contents, schema_contents(db));
  QV_TRY(run_steps(db, file_asset_schema_steps()));
  QV_TRY_ASSIGN(built.objects, schema_objects(db));
  for (const SchemaObject& object : built.objects) {
    if (object.type != "table") continue;
    QV_TRY_ASSIGN(built.columns[object.name], column_definitions(db, object.name));
  }
  return built;
}

const Result<BuiltSchema>& built_schema() {
  static const Result<BuiltSchema> built = build_schema();
  return built;
}

// Whether the steps would leave `db` as it is: it holds every table, index,
// column and seeded taxonomy they make. Only reads; a database it cannot read
// counts as not holding them, so that the steps answer with its error.
bool holds_schema(Connection& db) {
  const auto& built = built_schema();
  if (!built) return false;
  const auto present = schema_contents(db);
  return present && std::ranges::includes(*present, built->contents);
}

}  // namespace

// A site is opened far more often than its schema changes. The steps write
// even when they change nothing (the seeds' INSERT rewrites sqlite_sequence
// and the file's change counter, with a journal and its syncs), so they run
// only when something of theirs is missing.
Status create_project_schema(Connection& db) {
  if (holds_schema(db)) return {};
  return run_schema_steps(db);
}

Result<std::vector<TableColumns>> required_project_tables() {
  const auto& built = built_schema();
  if (!built) return fail(built.error());
  return built->required;
}

Status check_project_tables(Connection& db) {
  QV_TRY_ASSIGN(const auto required, required_project_tables());
  for (const TableColumns& table : required) {
    QV_TRY_ASSIGN(const auto present, column_names(db, table.table));
    if (present.empty()) return fail(fmt::format("it has no table {}", table.table));
    for (const std::string& column : table.columns) {
      if (std::find(present.begin(), present.end(), column) == present.end())
        return fail(fmt::format("its table {} has no column {}", table.table, column));
    }
  }
  return {};
}

Status check_project_schema_objects(Connection& db) {
  const auto& built = built_schema();
  if (!built) return fail(built.error());
  QV_TRY_ASSIGN(const auto present, schema_objects(db));
  for (const SchemaObject& object : present) {
    const auto ours = std::ranges::find(built->objects, object.name, &SchemaObject::name);
    if (ours == built->objects.end() || ours->type != object.type)
      return fail(fmt::format("it holds the {} {}, which this program does not make", object.type,
                              object.name));
    const auto differs = [&] {
      return fail(
          fmt::format("its {} {} is not the one this program makes", object.type, object.name));
    };
    if (ours->table != object.table || ours->sql.has_value() != object.sql.has_value())
      return differs();
    if (object.type != "table") {
      if (ours->sql != object.sql) return differs();
      continue;
    }
    if (without_added_columns(*ours->sql, object.name) !=
        without_added_columns(*object.sql, object.name))
      return differs();
    const std::vector<std::string>& known = built->columns.at(object.name);
    QV_TRY_ASSIGN(const auto columns, column_definitions(db, object.name));
    for (const std::string& column : columns) {
      if (std::ranges::find(known, column) == known.end()) return differs();
    }
  }
  return {};
}

Status initialize_project_database(std::string_view project_name) {
  QV_TRY_ASSIGN(auto db, open_project_db(project_name, IfMissing::create));
  return create_project_schema(db);
}

}  // namespace quorvane::storage
