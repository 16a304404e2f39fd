#pragma once
// The generic JSON value. Objects keep their members in ascending byte order of
// their keys, and a key repeated in parsed text keeps its last value; numbers
// keep the class they were written in, since integer readers refuse `5.0`.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace quorvane::json {

enum class Type : std::uint8_t { null, boolean, number, string, array, object };

// A JSON number as written. An integer is a number without fraction or exponent;
// one that fits neither 64-bit range is kept as a floating-point number.
class Number {
 public:
  enum class Class : std::uint8_t { unsigned_integer, negative_integer, floating };

  static Number from_unsigned(std::uint64_t value);
  static Number from_signed(std::int64_t value);  // non-negative values become unsigned_integer
  static Number from_double(double value);
  // `lexeme` is the number exactly as written in the text; it is kept for writing.
  static Number from_lexeme(std::string_view lexeme);

  Class number_class() const { return class_; }
  bool is_integer() const { return class_ != Class::floating; }
  std::optional<std::int64_t> as_i64() const;   // integers within the signed range only
  std::optional<std::uint64_t> as_u64() const;  // non-negative integers only
  double as_double() const;
  // The text written for this number: the lexeme when parsed, else the shortest
  // text that reads back as the same value.
  std::string text() const;

 private:
  // One of the three, by class_: a parsed text holds hundreds of thousands of
  // values, and every one is as large as a number.
  union {
    std::uint64_t unsigned_ = 0;
    std::int64_t signed_;
    double double_;
  };
  Class class_ = Class::unsigned_integer;
  std::string lexeme_;
};

class Value;
using Array = std::vector<Value>;

// An object's members in ascending byte order of their keys, each key once, with
// the lookups and insertions of a std::map. They are held as one sorted array:
// a parsed text holds hundreds of thousands of members, and a tree node for each
// costs more than the member itself. Unlike a std::map, inserting or erasing a
// member invalidates iterators and references to the members after it (and to
// all of them when the array grows); lookups are binary searches.
class Object {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Object() = default;
  // A key given twice keeps its first value, as a std::map built from the list.
  Object(std::initializer_list<value_type> members);
  template <class Iterator>
  Object(Iterator first, Iterator last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }
  // Takes members in any order; a repeated key keeps its last value, as a
  // parsed text does.
  static Object from_members(std::vector<value_type> members);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const;
  const_iterator cend() const;

  size_type size() const;
  bool empty() const;
  void clear();

  // The first member whose key is not below `key`.
  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;
  // end() when absent.
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const;
  size_type count(std::string_view key) const;
  // Throws std::out_of_range when absent, as std::map::at does.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The member under `key`, inserted as null when absent.
  Value& operator[](std::string_view key);

  // Inserts when absent; otherwise leaves the member as it is. The bool says
  // whether it inserted.
  template <class... Arguments>
  std::pair<iterator, bool> try_emplace(std::string_view key, Arguments&&... arguments);
  template <class Key, class... Arguments>
  std::pair<iterator, bool> emplace(Key&& key, Arguments&&... arguments);
  std::pair<iterator, bool> insert(value_type member);
  template <class Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }
  // Inserts, or replaces the value of the member already under `key`.
  template <class Mapped>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Mapped&& value);

  // The number of members erased (0 or 1).
  size_type erase(std::string_view key);
  iterator erase(const_iterator position);
  iterator erase(const_iterator first, const_iterator last);
  template <class Predicate>
  friend size_type erase_if(Object& object, Predicate predicate) {
    return std::erase_if(object.members_, predicate);
  }
  void swap(Object& other) noexcept;

  friend bool operator==(const Object&, const Object&);

 private:
  // Where a member under `key` is or would go; appending in key order (how most
  // objects are built) takes no search.
  iterator insertion_place(std::string_view key);

  std::vector<value_type> members_;
};

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(Number value) : data_(std::move(value)) {}
  Value(int value) : Value(Number::from_signed(value)) {}
  Value(std::int64_t value) : Value(Number::from_signed(value)) {}
  Value(std::uint64_t value) : Value(Number::from_unsigned(value)) {}
  Value(unsigned value) : Value(Number::from_unsigned(value)) {}
  Value(double value) : Value(Number::from_double(value)) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const { return type() == Type::number; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // Accessors: the caller has checked the type.
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member under `key`; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

// Defined here, where a member's type is complete.
inline Object::iterator Object::begin() {
  return members_.begin();
}
inline Object::iterator Object::end() {
  return members_.end();
}
inline Object::const_iterator Object::begin() const {
  return members_.begin();
}
inline Object::const_iterator Object::end() const {
  return members_.end();
}
inline Object::const_iterator Object::cbegin() const {
  return members_.cbegin();
}
inline Object::const_iterator Object::cend() const {
  return members_.cend();
}
inline Object::size_type Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}
inline void Object::clear() {
  members_.clear();
}
inline Object::size_type Object::count(std::string_view key) const {
  return contains(key) ? 1 : 0;
}
inline Object::iterator Object::erase(const_iterator position) {
  return members_.erase(position);
}
inline Object::iterator Object::erase(const_iterator first, const_iterator last) {
  return members_.erase(first, last);
}
inline void Object::swap(Object& other) noexcept {
  members_.swap(other.members_);
}

template <class... Arguments>
std::pair<Object::iterator, bool> Object::try_emplace(std::string_view key,
                                                      Arguments&&... arguments) {
  auto place = insertion_place(key);
  if (place != members_.end() && place->first == key) return {place, false};
  return {members_.emplace(place, std::piecewise_construct, std::forward_as_tuple(key),
                           std::forward_as_tuple(std::forward<Arguments>(arguments)...)),
          true};
}

template <class Key, class... Arguments>
std::pair<Object::iterator, bool> Object::emplace(Key&& key, Arguments&&... arguments) {
  std::string name(std::forward<Key>(key));
  auto place = insertion_place(name);
  if (place != members_.end() && place->first == name) return {place, false};
  return {members_.emplace(place, std::piecewise_construct, std::forward_as_tuple(std::move(name)),
                           std::forward_as_tuple(std::forward<Arguments>(arguments)...)),
          true};
}

template <class Mapped>
std::pair<Object::iterator, bool> Object::insert_or_assign(std::string_view key, Mapped&& value) {
  auto place = insertion_place(key);
  if (place != members_.end() && place->first == key) {
    place->second = std::forward<Mapped>(value);
    return {place, false};
  }
  return {members_.emplace(place, std::string(key), Value(std::forward<Mapped>(value))), true};
}

// Parses one JSON value; white space may surround it. Errors are the reader's
// texts with their position, for example "EOF while parsing an object at line 1
// column 5", "trailing characters at line 1 column 3", "recursion limit exceeded
// at line 1 column 128".
Result<Value> parse(std::string_view text);

// Compact JSON text: no white space, object members in key order, strings escaped
// as the writers of the records escape them.
std::string write(const Value& value);
// Indented JSON text (two spaces), for files a person may read.
std::string write_pretty(const Value& value);
// Appends `text` as a JSON string literal (with its quotation marks) to `out`.
void append_string(std::string& out, std::string_view text);
// The number of bytes append_string writes for `text`.
std::size_t escaped_size(std::string_view text);
// Appends the compact text of `value` to `out`, as write() gives it.
void append_value(std::string& out, const Value& value);

// What a reader error says it found: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe_found(const Value& value);
// `text` in double quotation marks with quotation marks, backslashes and control
// characters escaped (`\n`, `\u{1f}`), as error texts and log lines quote a text.
// A text of more than 64 characters is quoted by its first 64, followed by
// `…" (N bytes)`.
std::string quote_for_error(std::string_view text);
// The same description for a number: "integer `5`" or "floating point `5.0`".
std::string describe_number(const Number& number);

}  // namespace quorvane::json
