// The database browser: the tables of a project or the global database with
// their columns, and the rows of one table of a fixed list.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "api/database/commands.hpp"
#include "storage/databases.hpp"
#include "storage/sql_values.hpp"

namespace quorvane::api::database {
namespace {

// Lists the tables of a chosen database with their row counts and columns, and reads the rows of
// one table as JSON. Both commands open the database by project name and type. The listing takes
// its table names from the database's own schema, then runs a column query and a count for each.
// Reading rows takes the table name from the caller, so it must match an entry of this fixed list
// exactly before it becomes part of the SQL. A table missing from the list can therefore still
// appear in the listing while its rows are refused.
constexpr std::array<std::string_view, 16> browsable_table_names = {"projects",
                                                                    "articles",
                                                                    "taxonomies",
                                                                    "terms",
                                                                    "article_terms",
                                                                    "assets_dictionary",
                                                                    "project_assets",
                                                                    "block_instances",
                                                                    "article_layouts",
                                                                    "file_assets",
                                                                    "block_types",
                                                                    "custom_templates",
                                                                    "editor_block_presets",
                                                                    "comments",
                                                                    "custom_comments",
                                                                    "pages"};

bool is_browsable(std::string_view name) {
  return std::find(browsable_table_names.begin(), browsable_table_names.end(), name) !=
         browsable_table_names.end();
}

// A failure to count is not an error: the table is still listed, with 0.
std::int64_t count_rows(storage::Connection& db, std::string_view table) {
  // A table name cannot be a bound parameter in SQL, so it is quoted into the text.
  auto statement = db.prepare("SELECT COUNT(*) FROM " + storage::quote_identifier(table));
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  return statement->read_int64(0).value_or(0);
}

Result<json::Array> table_columns(storage::Connection& db, const std::string& table) {
  QV_TRY_ASSIGN(auto statement, db.prepare("SELECT name, type FROM pragma_table_info(?1)"));
  QV_TRY(statement.bind(1, table));
  json::Array columns;
  for (;;) {
    // A failed step ends the whole listing with its error, unlike a failed count, which only gives
    // 0.
    QV_TRY_ASSIGN(const bool has_row, statement.step());
    if (!has_row) break;
    auto name = statement.read_text(0);
    auto type = statement.read_text(1);
    // A column whose name or type cannot be read is left out, and the rest of the table is still
    // listed.
    if (!name || !type) continue;
    json::Object column;
    column.emplace("name", std::move(*name));
    column.emplace("col_type", std::move(*type));
    columns.emplace_back(std::move(column));
  }
  return columns;
}

}  // namespace

Result<json::Value> get_local_db_structure(CommandContext&, std::string name, std::string db_type) {
  QV_TRY_ASSIGN(auto db, storage::open_db_by_type(name, db_type));
  // SQLite keeps its internal tables, such as sqlite_sequence, under the `sqlite_` prefix; the
  // pattern keeps them out of the listing.
  QV_TRY_ASSIGN(auto tables, db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND "
                                        "name NOT LIKE 'sqlite_%'"));
  // The names are gathered in full first, so the schema query has run to its end before the
  // queries for each table start on the same connection.
  std::vector<std::string> names;
  for (;;) {
    QV_TRY_ASSIGN(const bool has_row, tables.step());
    if (!has_row) break;
    if (auto table = tables.read_text(0)) names.push_back(std::move(*table));
  }
  json::Array infos;
  for (const auto& table : names) {
    QV_TRY_ASSIGN(auto columns, table_columns(db, table));
    json::Object info;
    info.emplace("name", table);
    info.emplace("count", count_rows(db, table));
    info.emplace("columns", std::move(columns));
    infos.emplace_back(std::move(info));
  }
  return json::Value(std::move(infos));
}

Result<json::Value> get_local_db_table_data(CommandContext&, std::string name,
                                            std::string table_name, std::string db_type,
                                            std::optional<std::int64_t> limit,
                                            std::optional<std::int64_t> offset) {
  QV_TRY_ASSIGN(auto db, storage::open_db_by_type(name, db_type));
  // This must stay ahead of building the SQL: quoting makes a name well formed but does not decide
  // which tables may be read.
  if (!is_browsable(table_name)) return fail("Unauthorized table name");
  // Limits are bound; an offset without a limit reads every row from the offset.
  std::string sql = "SELECT * FROM " + storage::quote_identifier(table_name);
  // SQLite accepts OFFSET only after LIMIT, so either argument brings in both clauses. The same
  // condition guards the binding below and must change with it, since the parameters exist only in
  // this form of the text.
  if (limit || offset) sql += " LIMIT ?1 OFFSET ?2";
  QV_TRY_ASSIGN(auto statement, db.prepare(sql));
  if (limit || offset) {
    // A negative limit means no upper bound in SQLite. Limit 50 with offset 100 skips 100 rows and
    // returns at most 50; offset 100 alone binds -1 and 100 and returns all rows after the first
    // 100.
    QV_TRY(statement.bind(1, limit.value_or(-1)));
    QV_TRY(statement.bind(2, offset.value_or(0)));
  }
  json::Array columns;
  // The column names come from the prepared statement, not from a row, so an empty table still
  // answers with its columns and an empty `rows` array.
  for (int column = 0; column < statement.column_count(); ++column) {
    columns.emplace_back(statement.column_name(column));
  }
  json::Array rows;
  for (;;) {
    QV_TRY_ASSIGN(bool row, statement.step());
    if (!row) break;
    rows.push_back(storage::row_to_json(statement));
  }
  json::Value answer{json::Object{}};
  answer.as_object().emplace("columns", std::move(columns));
  answer.as_object().emplace("rows", std::move(rows));
  return answer;
}

}  // namespace quorvane::api::database
