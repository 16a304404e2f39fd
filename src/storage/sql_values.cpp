/*
 * Carries names and values between SQL statements and JSON. Rows come out either as json::Value
 * objects through row_to_json or as text through append_rows_json, and both paths must agree on
 * names, order and values. column_to_json sets the mapping of types: append_column calls it for
 * reals and repeats its choices for the rest, so a change to one needs the same change in the
 * other. bind_json goes the opposite way, from a JSON value to a statement parameter.
 */
#include "storage/sql_values.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quorvane::storage {
namespace {

bool is_identifier_character(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

bool is_valid_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  std::int32_t length = static_cast<std::int32_t>(name.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT moves offset past the sequence it read and makes c negative when that is ill-formed
    // UTF-8. The first character has no stricter rule: 1a passes, though SQL takes it as a name
    // only when quoted.
    if (c < 0 || !is_identifier_character(c)) return false;
  }
  return true;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
    // Doubling an inner quote keeps it from ending the identifier early.
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

json::Value column_to_json(const Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case SQLITE_INTEGER:
      return json::Value(statement.column_int64(column));
    case SQLITE_FLOAT: {
      double value = statement.column_double(column);
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(value)) return json::Value();
      return json::Value(value);
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return json::Value(lossy_utf8(statement.column_bytes(column)));
    default:
      return json::Value();
  }
}

json::Value row_to_json(const Statement& statement) {
  json::Object row;
  int columns = statement.column_count();
  for (int column = 0; column < columns; ++column) {
    row.insert_or_assign(statement.column_name(column), column_to_json(statement, column));
  }
  return json::Value(std::move(row));
}

namespace {

// The columns as json::write orders an object's members: by name, one column
// a name, the later of two that share it.
std::vector<std::pair<std::string, int>> written_columns(const Statement& statement) {
  std::vector<std::pair<std::string, int>> columns;
  for (int column = 0; column < statement.column_count(); ++column) {
    columns.emplace_back(statement.column_name(column), column);
  }
  // The sort must be stable so that equal names stay in column order and the loop below can let
  // the last one win. Columns b, a, b sort to (a,1), (b,0), (b,2) and are kept as (a,1), (b,2).
  std::stable_sort(columns.begin(), columns.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, int>> kept;
  for (auto& column : columns) {
    if (!kept.empty() && kept.back().first == column.first) {
      kept.back().second = column.second;
    } else {
      kept.push_back(std::move(column));
    }
  }
  return kept;
}

void append_column(std::string& out, const Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case SQLITE_INTEGER:
      out += std::to_string(statement.column_int64(column));
      return;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      json::append_string(out, lossy_utf8(statement.column_bytes(column)));
      return;
    case SQLITE_FLOAT:
      out += json::write(column_to_json(statement, column));
      return;
    default:
      out += "null";
  }
}

}  // namespace

// When a step fails, the opening bracket and the rows written so far stay in out, so a caller must
// not use that text as JSON. A statement without rows gives [].
Status append_rows_json(std::string& out, Statement& statement) {
  out += '[';
  std::vector<std::pair<std::string, int>> columns;
  std::vector<std::string> names;
  bool first_row = true;
  for (;;) {
    QV_TRY_ASSIGN(bool row, statement.step());
    if (!row) break;
    // The column order and the escaped names, each with its colon, are worked out once at the
    // first row and reused for the others.
    if (first_row) {
      columns = written_columns(statement);
      for (const auto& [name, column] : columns) {
        std::string written;
        json::append_string(written, name);
        names.push_back(std::move(written) + ':');
      }
    } else {
      out += ',';
    }
    first_row = false;
    out += '{';
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      out += names[i];
      append_column(out, statement, columns[i].second);
    }
    out += '}';
  }
  out += ']';
  return {};
}

Status bind_json(Statement& statement, int index, const json::Value& value) {
  switch (value.type()) {
    case json::Type::null:
      return statement.bind(index, nullptr);
    case json::Type::boolean:
      return statement.bind(index, value.as_bool());
    case json::Type::number: {
      const auto& number = value.as_number();
      // The integer form is tried first because a double cannot hold every integer beyond 2^53
      // exactly.
      if (auto integer = number.as_i64()) return statement.bind(index, *integer);
      return statement.bind(index, number.as_double());
    }
    case json::Type::string:
      return statement.bind(index, std::string_view(value.as_string()));
    case json::Type::array:
    case json::Type::object:
      return statement.bind(index, json::write(value));
  }
  // Reached only if the type is none of the enumerators above.
  return statement.bind(index, nullptr);
}

}  // namespace quorvane::storage
