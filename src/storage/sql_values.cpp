#include "storage/sql_values.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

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
    if (c < 0 || !is_identifier_character(c)) return false;
  }
  return true;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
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

Status bind_json(Statement& statement, int index, const json::Value& value) {
  switch (value.type()) {
    case json::Type::null:
      return statement.bind(index, nullptr);
    case json::Type::boolean:
      return statement.bind(index, value.as_bool());
    case json::Type::number: {
      const auto& number = value.as_number();
      if (auto integer = number.as_i64()) return statement.bind(index, *integer);
      return statement.bind(index, number.as_double());
    }
    case json::Type::string:
      return statement.bind(index, std::string_view(value.as_string()));
    case json::Type::array:
    case json::Type::object:
      return statement.bind(index, json::write(value));
  }
  return statement.bind(index, nullptr);
}

}  // namespace quorvane::storage
