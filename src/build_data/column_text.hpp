#pragma once
// Checked reads of a row's columns that write their JSON form straight into an
// answer text, without copying a column's text into a string of its own first.

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::build_data {

enum class ColumnKind : std::uint8_t {
  integer,           // INTEGER, never NULL
  optional_integer,  // INTEGER or NULL
  text,              // UTF-8 TEXT, never NULL
  optional_text,     // UTF-8 TEXT or NULL
};

// Succeeds when the column holds what `kind` allows; otherwise the text of the
// reading error, as the statement's own typed reads word it.
Status check_column(const storage::Statement& row, int column, ColumnKind kind);

// The stored bytes of a TEXT column, valid until the row changes.
std::string_view column_view(const storage::Statement& row, int column);

// Writers for checked columns: the integer, the text as a JSON string, null for
// NULL, or true/false for "not 0".
void append_integer(std::string& out, std::int64_t value);
void append_integer_column(std::string& out, const storage::Statement& row, int column);
void append_optional_integer_column(std::string& out, const storage::Statement& row, int column);
void append_text_column(std::string& out, const storage::Statement& row, int column);
void append_optional_text_column(std::string& out, const storage::Statement& row, int column);
void append_flag_column(std::string& out, const storage::Statement& row, int column);

}  // namespace quorvane::build_data
