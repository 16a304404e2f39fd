#pragma once
// Names and values crossing between requests and SQL text: identifier checks
// and quoting, and the JSON form of a column value.

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "storage/connection.hpp"
#include "support/utf8.hpp"

namespace quorvane::storage {

// True for a non-empty name made only of Unicode letters (Alphabetic), numbers
// (Nd, Nl, No) and underscores; letters of any script pass, punctuation does not.
bool is_valid_identifier(std::string_view name);

// The name as a quoted SQL identifier ("a""b" for a"b): never read as a
// keyword, literal or expression, whatever it holds.
std::string quote_identifier(std::string_view name);

// Bytes as text, invalid UTF-8 sequences replaced by U+FFFD.
using quorvane::lossy_utf8;

// A column of the current row as JSON: NULL null, INTEGER the exact integer,
// REAL a number (infinite as null), TEXT and BLOB a string of lossy UTF-8.
json::Value column_to_json(const Statement& statement, int column);

// The current row as an object of result column names to values; a repeated
// name keeps the later column's value.
json::Value row_to_json(const Statement& statement);

// Writes every remaining row of the statement as a JSON array of the objects
// row_to_json makes, in the same text that json::write gives them (names in
// order, a repeated name written once with the later column's value), without
// building the values first: a large read costs one growing text instead of
// an object per row. Fails with the step's error.
Status append_rows_json(std::string& out, Statement& statement);

// Binds a JSON value as a filter parameter: null NULL, booleans 1/0, integers
// in the signed range as integers, other numbers as reals, strings as text,
// arrays and objects as their compact JSON text.
Status bind_json(Statement& statement, int index, const json::Value& value);

}  // namespace quorvane::storage
