/*
 * Checks the columns of a row against an expected kind and appends their values to a growing JSON
 * text. check_column has to accept a column before an append function reads it, because the append
 * functions report no errors. Text passes from SQLite's buffer through column_view to the JSON
 * writer without an intermediate string.
 */
#include "build_data/column_text.hpp"

#include <sqlite3.h>

#include <charconv>

#include <fmt/format.h>

#include "json/value.hpp"
#include "support/utf8.hpp"

namespace quorvane::build_data {

Status check_column(const storage::Statement& row, int column, ColumnKind kind) {
  const int type = row.column_type(column);
  const bool optional = kind == ColumnKind::optional_integer || kind == ColumnKind::optional_text;
  if (type == SQLITE_NULL && optional) return {};
  if (kind == ColumnKind::integer || kind == ColumnKind::optional_integer) {
    if (type == SQLITE_INTEGER) return {};
    // The typed read is made only for its error text; error() is taken without a test, so the read
    // must fail for any type that gets here.
    return fail(row.read_int64(column).error());
  }
  if (type != SQLITE_TEXT) return fail(row.read_text(column).error());
  // SQLite stores TEXT without verifying its encoding, so bad bytes have to be caught here, before
  // they reach the JSON.
  if (!is_valid_utf8(column_view(row, column))) {
    return fail(
        fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, row.column_name(column)));
  }
  return {};
}

std::string_view column_view(const storage::Statement& row, int column) {
  // The text is fetched before its length, since fetching may convert the value and the length
  // must be that of the converted form.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), column))};
}

void append_integer(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_integer_column(std::string& out, const storage::Statement& row, int column) {
  append_integer(out, row.column_int64(column));
}

void append_optional_integer_column(std::string& out, const storage::Statement& row, int column) {
  if (row.column_is_null(column)) {
    out += "null";
    return;
  }
  append_integer_column(out, row, column);
}

void append_text_column(std::string& out, const storage::Statement& row, int column) {
  json::append_string(out, column_view(row, column));
}

void append_optional_text_column(std::string& out, const storage::Statement& row, int column) {
  if (row.column_is_null(column)) {
    out += "null";
    return;
  }
  append_text_column(out, row, column);
}

void append_flag_column(std::string& out, const storage::Statement& row, int column) {
  out += row.column_int64(column) != 0 ? "true" : "false";
}

}  // namespace quorvane::build_data
