// Chosen columns of any table of a project database, optionally filtered by
// one column's value. Every name is checked and then quoted.

#include <fmt/format.h>

#include "api/database/commands.hpp"
#include "storage/databases.hpp"
#include "storage/sql_values.hpp"

namespace quorvane::api::database {
namespace {

// Runs a caller's SELECT on a project database and answers the rows as JSON text. The names pass a
// check before the database is opened, so a refused name costs no file access. Then the statement
// text is built from the quoted names, the filter value is bound and the rows are written directly
// into the answer. Table and column names are the only caller input that enters the SQL text; the
// filter value travels as a parameter.
Status check_names(const std::string& table_name, const std::vector<std::string>& select_columns,
                   const std::optional<std::string>& filter_column) {
  if (table_name == "projects") {
    for (const auto& column : select_columns) {
      if (column == "custom_site_data_json") {
        return fail(
            "Error: 'custom_site_data_json' is no longer supported in this schema. Please query "
            "translation_data_json or image_optimization_json instead.");
      }
    }
  }
  if (!storage::is_valid_identifier(table_name)) return fail("Error: Invalid table name");
  for (const auto& column : select_columns) {
    if (!storage::is_valid_identifier(column)) return fail("Error: Invalid column name");
  }
  if (filter_column && !storage::is_valid_identifier(*filter_column)) {
    return fail("Error: Invalid filter column name");
  }
  return {};
}

// Relies on check_names having accepted the names. Table `articles` with columns `id` and `slug`
// and filter `id` gives a SELECT of the two quoted columns, in the order asked, ending in a WHERE
// on quoted `id` equal to ?1.
std::string select_text(const std::string& table_name,
                        const std::vector<std::string>& select_columns,
                        const std::optional<std::string>& filter_column) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < select_columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += storage::quote_identifier(select_columns[i]);
  }
  sql += " FROM " + storage::quote_identifier(table_name);
  // The parameter exists only when there is a filter column, which is why the caller binds under
  // the same condition.
  if (filter_column) sql += " WHERE " + storage::quote_identifier(*filter_column) + " = ?1";
  return sql;
}

}  // namespace

Result<answers::JsonText> query_project_data_api(CommandContext&, std::string project_name,
                                                 std::string table_name,
                                                 std::vector<std::string> select_columns,
                                                 std::optional<std::string> filter_column,
                                                 std::optional<json::Value> filter_value) {
  QV_TRY(check_names(table_name, select_columns, filter_column));
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto statement, db.prepare(select_text(table_name, select_columns, filter_column)));
  // A filter column without a value binds a JSON null, and a value without a filter column is
  // ignored.
  if (filter_column) QV_TRY(storage::bind_json(statement, 1, filter_value.value_or(json::Value())));
  // The site's whole article index comes this way when a site opens: written
  // straight from the rows, not built as values first.
  answers::JsonText answer;
  // A read that fails partway returns the error, and the text written so far is dropped with
  // `answer`.
  QV_TRY(storage::append_rows_json(answer.text, statement));
  return answer;
}

}  // namespace quorvane::api::database
