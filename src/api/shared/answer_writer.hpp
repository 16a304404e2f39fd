#pragma once
// The JSON text of a command's answer.
//
// Texts, booleans, integers, lists, maps, optionals and generic values are
// written here; a record is written by the `to_json` found for its type: the
// records' own writer for the record types, or a `to_json(const T&)` declared
// beside a result type in its area's namespace.

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "records/records.hpp"

namespace quorvane::answers {

// An answer whose JSON text the body wrote itself, for answers too large to
// build as a value first; the text is moved into the reply as it stands.
struct JsonText {
  std::string text;
};

template <class T>
void append_answer(std::string& out, const T& value);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsTextKeyedMap : std::false_type {};
template <class T, class Compare>
struct IsTextKeyedMap<std::map<std::string, T, Compare>> : std::true_type {};

template <class T>
void append_answer(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    json::append_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    out += json::write(value);
  } else if constexpr (std::is_same_v<T, JsonText>) {
    out += value.text;
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      out += "null";
      return;
    }
    append_answer(out, *value);
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (index > 0) out += ',';
      append_answer(out, value[index]);
    }
    out += ']';
  } else if constexpr (IsTextKeyedMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value) {
      if (!first) out += ',';
      first = false;
      json::append_string(out, key);
      out += ':';
      append_answer(out, member);
    }
    out += '}';
  } else {
    // Found by argument-dependent lookup in the record's own namespace.
    out += to_json(value);
  }
}

// The answer's JSON text; a command without result answers null.
template <class T>
std::string answer_json(const T& value) {
  std::string out;
  append_answer(out, value);
  return out;
}

// A pre-written answer passes through without a copy.
inline std::string answer_json(JsonText&& value) {
  return std::move(value.text);
}

inline std::string null_answer() {
  return "null";
}

}  // namespace quorvane::answers
