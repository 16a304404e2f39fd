/*
 * Converts records to and from JSON through one template, Kind, specialised by member type. A
 * record's Kind walks its field table and hands each member to the Kind of that member's type, so
 * lists, maps, optionals and nested records work by recursion. Readers are template parameters
 * with a shared protocol: peek at the type, then begin, step through and end an array or object,
 * with a failure passed straight up as a Status. Writers are templates over the output, so the
 * same code can first count bytes and then write them. A record type joins in by specialising
 * RecordTraits before its Kind is first used.
 */
#pragma once
// The record machinery: a record is described once, by a table of its fields in
// declaration order (key, member, presence class), and that table drives the
// object form, the array form, both readers (parsed value and text) and both
// writers (compact text and generic value). Defaults are the struct's own member
// initialisers: a field that is absent keeps the value of a fresh record.

#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::records::fields {

// Consulted in two places: first_missing refuses an absent key only for `required`, and
// read_elements lets an array stop early only at fields with a default. Null is decided by the
// member's type instead: std::optional and json::Value take it, while strings, numbers and
// booleans refuse it.
enum class Presence : std::uint8_t {
  required,               // absent refused; array form must reach it
  optional,               // absent or null is none; array form must reach it
  optional_with_default,  // absent or null is none, also past the end of an array
  defaulted,              // absent is the default; null refused
};

enum class OnRead : std::uint8_t { keep, drop };

template <class Record, class Member>
struct Field {
  // Written between quotes without escaping, so it must not contain a quote, backslash or control
  // character. It is a view, so its text has to outlive the table, as a literal does.
  std::string_view key;
  Member Record::*member;
  Presence presence;
  OnRead on_read = OnRead::keep;  // drop: read and checked, then forgotten; written as null

  // True for the fields an array may leave out at its end; the object form does not ask this.
  constexpr bool has_default() const {
    return presence == Presence::optional_with_default || presence == Presence::defaulted;
  }
};

// Deduces both template arguments from the member pointer, so a table entry need not spell out the
// member's type.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      Presence presence, OnRead on_read = OnRead::keep) {
  return {key, member, presence, on_read};
}

// Specialised once per record with `name` and `fields` (a tuple of Field).
template <class T>
struct RecordTraits;

// The primary RecordTraits is only declared, so for a type without a specialisation `name` cannot
// be found and the concept is simply false. The specialisation must be visible before the first
// test of the type.
template <class T>
concept IsRecord = requires {
  RecordTraits<T>::name;
};

// One specialisation per kind: expectation text, read, write, to_value.
template <class T, class Enable = void>
struct Kind;

// Stands in for the output text in a first writing pass that only counts bytes,
// so that the text is then written into one allocation of its exact size.
struct SizeCounter {
  std::size_t size = 0;
  // These mirror the std::string operations the writers use: a character, a text and a pointer
  // range. A writer that needs another operation on its output has to have it added here as well.
  void operator+=(char) { ++size; }
  void operator+=(std::string_view text) { size += text.size(); }
  void append(const char* begin, const char* end) { size += static_cast<std::size_t>(end - begin); }
};

inline void append_text(std::string& out, std::string_view text) {
  json::append_string(out, text);
}
// Must count exactly what the string overload appends, surrounding quotes included, or the counted
// size and the written text drift apart.
inline void append_text(SizeCounter& out, std::string_view text) {
  out.size += json::escaped_size(text);
}
inline void append_json_value(std::string& out, const json::Value& value) {
  json::append_value(out, value);
}
// Measures by writing the value to a temporary text, so counting and then writing serialises such
// a value twice.
inline void append_json_value(SizeCounter& out, const json::Value& value) {
  out.size += json::write(value).size();
}

// Picks the Kind from the type of `out`. After a failure `out` may be partly filled, since
// containers and records are read in place.
template <class T, class Reader>
Status read_kind(Reader& reader, T& out) {
  return Kind<T>::read(reader, out);
}

template <>
struct Kind<std::string> {
  static constexpr std::string_view expectation = "a string";
  template <class Reader>
  static Status read(Reader& reader, std::string& out) {
    // Peeking first lets a wrong type be reported with this kind's own expectation; the other
    // typed kinds do the same.
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    if (type != json::Type::string) return fail(reader.invalid_type(expectation));
    return reader.read_string(out);
  }
  template <class Out>
  static void write(Out& out, const std::string& value) {
    append_text(out, value);
  }
  static json::Value to_value(const std::string& value) { return json::Value(value); }
};

template <>
struct Kind<bool> {
  static constexpr std::string_view expectation = "a boolean";
  template <class Reader>
  static Status read(Reader& reader, bool& out) {
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    // Nothing is converted: 0, 1 and "true" are refused.
    if (type != json::Type::boolean) return fail(reader.invalid_type(expectation));
    QV_TRY_ASSIGN(out, reader.read_bool());
    return {};
  }
  template <class Out>
  static void write(Out& out, bool value) {
    out += value ? "true" : "false";
  }
  static json::Value to_value(bool value) { return json::Value(value); }
};

// Covers five types. For another one, such as std::int16_t, control would run off the end, which
// is not allowed in a constant, so reading that type does not compile.
template <class T>
constexpr std::string_view integer_expectation() {
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
}

template <class T>
struct Kind<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view expectation = integer_expectation<T>();

  // A JSON integer within T's range; "-0", fractions and exponents are floating point.
  static std::optional<T> fit(const json::Number& number) {
    // Non-negative numbers are settled in this branch, compared as 64-bit unsigned so that the
    // largest value of T converts without loss. For std::uint8_t, 255 fits and 256 gives none.
    if (auto value = number.as_u64()) {
      if (*value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(*value);
      }
      return std::nullopt;
    }
    // What gets here has no unsigned form, so only the lower bound needs a test: for std::int32_t,
    // -2147483648 fits and -2147483649 does not. An unsigned T skips this, so -1 gives none.
    if constexpr (std::is_signed_v<T>) {
      if (auto value = number.as_i64()) {
        if (*value >= std::numeric_limits<T>::min()) return static_cast<T>(*value);
      }
    }
    return std::nullopt;
  }

  template <class Reader>
  static Status read(Reader& reader, T& out) {
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    if (type != json::Type::number) return fail(reader.invalid_type(expectation));
    QV_TRY_ASSIGN(json::Number number, reader.read_number());
    std::string found = json::describe_number(number);
    // Two different refusals: 1.5 for an i32 is an invalid type, while 300 for a u8 is an integer
    // out of range and so an invalid value.
    if (!number.is_integer()) {
      return fail(
          reader.error_here("invalid type: " + found + ", expected " + std::string(expectation)));
    }
    std::optional<T> value = fit(number);
    if (!value) {
      return fail(
          reader.error_here("invalid value: " + found + ", expected " + std::string(expectation)));
    }
    out = *value;
    return {};
  }
  template <class Out>
  static void write(Out& out, T value) {
    // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room and its error code can be ignored.
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    out.append(buffer, end);
  }
  static json::Value to_value(T value) {
    if constexpr (std::is_signed_v<T>) {
      return json::Value(json::Number::from_signed(value));
    } else {
      return json::Value(json::Number::from_unsigned(value));
    }
  }
};

template <>
struct Kind<json::Value> {
  static constexpr std::string_view expectation = "any value";
  template <class Reader>
  static Status read(Reader& reader, json::Value& out) {
    // No type check, so null is accepted here and kept as a value.
    QV_TRY_ASSIGN(out, reader.read_value());
    return {};
  }
  template <class Out>
  static void write(Out& out, const json::Value& value) {
    append_json_value(out, value);
  }
  static json::Value to_value(const json::Value& value) { return value; }
};

template <class Element>
struct Kind<std::vector<Element>> {
  static constexpr std::string_view expectation = "a sequence";
  template <class Reader>
  static Status read(Reader& reader, std::vector<Element>& out) {
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    if (type != json::Type::array) return fail(reader.invalid_type(expectation));
    typename Reader::Sequence sequence;
    QV_TRY(reader.begin_array(sequence));
    for (;;) {
      QV_TRY_ASSIGN(bool more, reader.next_element(sequence));
      if (!more) break;
      // Reads straight into the new last element. `out` is not cleared first, so elements it
      // already held would stay in front.
      QV_TRY(Kind<Element>::read(reader, out.emplace_back()));
    }
    return reader.end_array(sequence);
  }
  template <class Out>
  static void write(Out& out, const std::vector<Element>& values) {
    out += '[';
    bool first = true;
    for (const Element& value : values) {
      if (!first) out += ',';
      first = false;
      Kind<Element>::write(out, value);
    }
    out += ']';
  }
  static json::Value to_value(const std::vector<Element>& values) {
    json::Array elements;
    elements.reserve(values.size());
    for (const Element& value : values) elements.push_back(Kind<Element>::to_value(value));
    return json::Value(std::move(elements));
  }
};

// A map keyed by text; a key repeated in the text keeps its last value.
template <class Element>
struct Kind<std::map<std::string, Element>> {
  static constexpr std::string_view expectation = "a map";
  template <class Reader>
  static Status read(Reader& reader, std::map<std::string, Element>& out) {
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    if (type != json::Type::object) return fail(reader.invalid_type(expectation));
    typename Reader::Mapping mapping;
    QV_TRY(reader.begin_object(mapping));
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string_view> key, reader.next_key(mapping));
      if (!key) break;
      // next_key hands out a view, so the name is copied before the reader moves on to the value.
      std::string name(*key);
      QV_TRY(reader.begin_member_value());
      Element value{};
      QV_TRY(Kind<Element>::read(reader, value));
      // Inserted only once the value has been read completely. Entries already in `out` stay
      // unless a key in the text replaces them.
      out.insert_or_assign(std::move(name), std::move(value));
    }
    return reader.end_object(mapping);
  }
  template <class Out>
  static void write(Out& out, const std::map<std::string, Element>& values) {
    out += '{';
    bool first = true;
    // std::map iterates in key order, so equal maps give the same text whatever order their
    // entries were read or added in.
    for (const auto& [key, value] : values) {
      if (!first) out += ',';
      first = false;
      append_text(out, key);
      out += ':';
      Kind<Element>::write(out, value);
    }
    out += '}';
  }
  static json::Value to_value(const std::map<std::string, Element>& values) {
    json::Object members;
    for (const auto& [key, value] : values) members.emplace(key, Kind<Element>::to_value(value));
    return json::Value(std::move(members));
  }
};

template <class Element>
struct Kind<std::optional<Element>> {
  template <class Reader>
  static Status read(Reader& reader, std::optional<Element>& out) {
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    // Null is taken here before the element's kind sees it, so a std::optional<json::Value> ends
    // up empty rather than holding a null. The reset also clears a value the member had by
    // default.
    if (type == json::Type::null) {
      out.reset();
      return reader.read_null();
    }
    // The element's kind does the type check, so a wrong type is reported with its expectation. A
    // failure leaves the optional engaged with whatever was read.
    return Kind<Element>::read(reader, out.emplace());
  }
  template <class Out>
  static void write(Out& out, const std::optional<Element>& value) {
    if (!value) {
      out += "null";
      return;
    }
    Kind<Element>::write(out, *value);
  }
  static json::Value to_value(const std::optional<Element>& value) {
    if (!value) return json::Value();
    return Kind<Element>::to_value(*value);
  }
};

template <class T>
struct Kind<T, std::enable_if_t<IsRecord<T>>> {
  using Traits = RecordTraits<T>;
  static constexpr auto& table = Traits::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(table)>>;
  static constexpr std::string_view name = Traits::name;

  static std::string expectation_text() { return "struct " + std::string(name); }

  // The tuple's entries differ in type and cannot be indexed at run time; copying the keys into an
  // array lets index_of loop over them.
  static constexpr std::array<std::string_view, count> keys = std::apply(
      [](const auto&... each) { return std::array<std::string_view, count>{each.key...}; }, table);

  // Answers `count` for an unknown key, which read_object takes as the sign to skip the value.
  static std::size_t index_of(std::string_view key) {
    for (std::size_t at = 0; at < count; ++at) {
      if (keys[at] == key) return at;
    }
    return count;
  }

  template <std::size_t I, class Reader>
  static Status read_member(Reader& reader, T& out) {
    const auto& entry = std::get<I>(table);
    return Kind<std::remove_cvref_t<decltype(out.*entry.member)>>::read(reader, out.*entry.member);
  }

  template <class Reader, std::size_t... I>
  static Status read_member_at(Reader& reader, T& out, std::size_t index,
                               std::index_sequence<I...>) {
    // Turns the run-time index into a compile-time one: the fold tries I = 0, 1, 2 and so on,
    // reads at the match and stops there. An index outside the table would read nothing and still
    // report success, so the caller has to rule out `count` first.
    Status result;
    (void)((I == index ? (result = read_member<I>(reader, out), true) : false) || ...);
    return result;
  }

  template <std::size_t... I>
  static void forget_dropped(T& out, std::index_sequence<I...>) {
    (
        [&] {
          // Resets only after the normal read, so a value of the wrong type in a dropped field is
          // still refused.
          const auto& entry = std::get<I>(table);
          if (entry.on_read == OnRead::drop) out.*entry.member = {};
        }(),
        ...);
  }

  // The first required field in declaration order whose key was absent.
  template <std::size_t... I>
  static std::string_view first_missing(const std::bitset<count>& seen, std::index_sequence<I...>) {
    // The fold stops at the first hit, so one field is reported even when several are absent. An
    // empty view means none is missing, which is why a required field cannot have an empty key.
    std::string_view missing;
    (void)((std::get<I>(table).presence == Presence::required && !seen[I]
                ? (missing = std::get<I>(table).key, true)
                : false) ||
           ...);
    return missing;
  }

  template <class Reader>
  static Status read_object(Reader& reader, T& out) {
    typename Reader::Mapping mapping;
    QV_TRY(reader.begin_object(mapping));
    std::bitset<count> seen;
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string_view> key, reader.next_key(mapping));
      if (!key) break;
      std::size_t index = index_of(*key);
      // Unlike in a map, a repeated key is an error here, raised before its second value is read.
      // Repeated unknown keys are not noticed.
      if (index < count && seen[index]) {
        return fail(reader.error_before_next("duplicate field `" + std::string(*key) + "`"));
      }
      QV_TRY(reader.begin_member_value());
      // Unknown keys are tolerated, but their values must still be consumed to bring the reader to
      // the next key.
      if (index == count) {
        QV_TRY(reader.skip_value());
        continue;
      }
      seen[index] = true;
      QV_TRY(read_member_at(reader, out, index, std::make_index_sequence<count>{}));
    }
    // The object is closed before absent fields are looked for, so malformed text at its end is
    // reported ahead of a missing field.
    QV_TRY(reader.end_object(mapping));
    std::string_view missing = first_missing(seen, std::make_index_sequence<count>{});
    if (!missing.empty()) {
      return fail(reader.error_here("missing field `" + std::string(missing) + "`"));
    }
    return {};
  }

  template <class Reader, std::size_t... I>
  static Status read_elements(Reader& reader, typename Reader::Sequence& sequence, T& out,
                              std::index_sequence<I...>) {
    Status result;
    bool ended = false;
    // Handles one field and returns false to stop the fold below. The index arrives as an
    // integral_constant, so its value is part of the type and can be used as a template argument.
    auto step = [&](auto index_constant) -> bool {
      constexpr std::size_t index = decltype(index_constant)::value;
      const auto& entry = std::get<index>(table);
      if (!ended) {
        Result<bool> more = reader.next_element(sequence);
        if (!more) {
          result = fail(std::move(more).error());
          return false;
        }
        if (*more) {
          result = read_member<index>(reader, out);
          return static_cast<bool>(result);
        }
        // Remembered so that next_element is not called again once it has reported the end; the
        // remaining fields are judged by presence alone.
        ended = true;
      }
      // With three fields of which only the last has a default, an array of two is accepted and
      // the third keeps its initial value. An array of one fails at index 1 with "invalid length
      // 1".
      if (entry.has_default()) return true;
      (void)reader.end_array(sequence);
      // The status of end_array is set aside so that the length is what gets reported; `index`
      // equals the number of elements found.
      result = fail(reader.error_here("invalid length " + std::to_string(index) +
                                      ", expected struct " + std::string(name) + " with " +
                                      std::to_string(count) + " elements"));
      return false;
    };
    (void)(step(std::integral_constant<std::size_t, I>{}) && ...);
    return result;
  }

  template <class Reader>
  static Status read_array(Reader& reader, T& out) {
    typename Reader::Sequence sequence;
    QV_TRY(reader.begin_array(sequence));
    QV_TRY(read_elements(reader, sequence, out, std::make_index_sequence<count>{}));
    // Reached in two states: after next_element reported the end, or after the last field was read
    // without asking for more. A reader's end_array has to handle both, and elements beyond the
    // table are left to it.
    return reader.end_array(sequence);
  }

  template <class Reader>
  static Status read(Reader& reader, T& out) {
    QV_TRY_ASSIGN(json::Type type, reader.peek());
    Status status;
    if (type == json::Type::object) {
      status = read_object(reader, out);
    } else if (type == json::Type::array) {
      status = read_array(reader, out);
    } else {
      return fail(reader.invalid_type(expectation_text()));
    }
    // Done once for both forms, and only after a complete read. A failed read leaves `out` half
    // filled, so the caller should discard it.
    if (status) forget_dropped(out, std::make_index_sequence<count>{});
    return status;
  }

  template <class Out>
  static void write(Out& out, const T& record) {
    // Fields go out in table order and none is left out: an empty optional is written as null.
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... each) {
          (
              [&] {
                if (!first) out += ',';
                first = false;
                out += '"';
                out += each.key;
                out += "\":";
                using Member = std::remove_cvref_t<decltype(record.*each.member)>;
                // The member's value is not looked at. Since null is what a later read will find,
                // a dropped field needs a type that accepts null, such as std::optional.
                if (each.on_read == OnRead::drop) {
                  out += "null";
                } else {
                  Kind<Member>::write(out, record.*each.member);
                }
              }(),
              ...);
        },
        table);
    out += '}';
  }

  static json::Value to_value(const T& record) {
    json::Object members;
    std::apply(
        [&](const auto&... each) {
          (
              [&] {
                using Member = std::remove_cvref_t<decltype(record.*each.member)>;
                // Dropped fields become null here too, so the generic value and the written text
                // agree.
                members.emplace(std::string(each.key),
                                each.on_read == OnRead::drop
                                    ? json::Value()
                                    : Kind<Member>::to_value(record.*each.member));
              }(),
              ...);
        },
        table);
    return json::Value(std::move(members));
  }
};

}  // namespace quorvane::records::fields
