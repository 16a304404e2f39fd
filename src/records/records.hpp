#pragma once
// Every record type and the generic routines that read and write their JSON forms.
//
// For every record type T below:
//   from_value<T>(value)  reads a parsed JSON value: an object by its keys (keys the
//                         record does not declare are skipped), an array by the
//                         fields in declaration order. Errors carry no position.
//   from_text<T>(text)    reads one JSON text as a file holds it: members in the
//                         order of the text, a repeated key of the record's own
//                         object refused ("duplicate field `k`"), every error
//                         followed by " at line L column C".
//   to_json(record)       the compact text: every field once, in declaration order,
//                         none as null. Cannot fail. append_json appends it.
//   to_value(record)      the same members as a generic value (so written in
//                         ascending key order).
//
// read_field<T>(value) reads one value of a plain kind or a record, with the same
// error texts as the records use for their fields; the dispatcher reads its plain
// argument types with it. It is provided for: std::string, bool, std::int64_t,
// std::int32_t, std::uint32_t, std::uint8_t, json::Value, TextMap, the lists
// std::vector of std::string, std::int64_t, std::uint8_t, json::Value and
// InternalTemplate, std::optional of std::string, bool, std::int64_t, std::int32_t,
// std::uint32_t, json::Value and TextMap, and every record type. For std::optional
// kinds null reads as none; for every other kind null is refused, as
// "invalid type: null, expected a string" and the like.

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "records/account_config.hpp"
#include "records/article.hpp"
#include "records/blog_data.hpp"
#include "records/config.hpp"
#include "records/layout.hpp"
#include "records/requests.hpp"
#include "records/results.hpp"
#include "records/text_map.hpp"
#include "support/result.hpp"

namespace quorvane::records {

template <class T>
Result<T> from_value(const json::Value& value);

template <class T>
Result<T> from_text(std::string_view text);

template <class T>
void append_json(std::string& out, const T& record);

template <class T>
std::string to_json(const T& record) {
  std::string out;
  append_json(out, record);
  return out;
}

template <class T>
json::Value to_value(const T& record);

template <class T>
Result<T> read_field(const json::Value& value);

}  // namespace quorvane::records
