/*
 * Implements JSON numbers, objects and value comparison, and turns values into the short phrases
 * that error texts use. A number carries a class that decides which stored field is valid, and may
 * also carry the spelling it was read from. An object is a vector of members sorted by key:
 * lookups search it by halves, and insertion goes through a search for the right place, so the
 * order must hold before any of them is called. Equality and the describing functions switch on
 * the type or class first and only then use the matching accessor.
 */
#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "json/number_text.hpp"
#include "support/text_prefix.hpp"

namespace quorvane::json {

// Leaves the lexeme empty, so text() writes the digits from the stored value.
Number Number::from_unsigned(std::uint64_t value) {
  Number number;
  number.class_ = Class::unsigned_integer;
  number.unsigned_ = value;
  return number;
}

// Zero and positive values go to the unsigned class, so 5 built from a signed source equals 5
// built from an unsigned one; same_number compares classes first and would otherwise tell them
// apart.
Number Number::from_signed(std::int64_t value) {
  if (value >= 0) return from_unsigned(static_cast<std::uint64_t>(value));
  Number number;
  number.class_ = Class::negative_integer;
  number.signed_ = value;
  return number;
}

Number Number::from_double(double value) {
  Number number;
  number.class_ = Class::floating;
  number.double_ = value;
  return number;
}

Number Number::from_lexeme(std::string_view lexeme) {
  LexemeValue parsed = classify_lexeme(lexeme);
  Number number;
  switch (parsed.number_class) {
    case Class::unsigned_integer:
      number = from_unsigned(parsed.unsigned_value);
      break;
    case Class::negative_integer:
      number = from_signed(parsed.signed_value);
      break;
    case Class::floating:
      number = from_double(parsed.double_value);
      break;
  }
  // Set after the switch, because each assignment there replaces the whole number, lexeme
  // included. With it, text() gives back the spelling as read instead of a reformatted value.
  number.lexeme_ = std::string(lexeme);
  return number;
}

// Gives none when the value does not fit: 9223372036854775807 is returned, 9223372036854775808 is
// not. A floating number gives none even when it is whole, such as 2.0.
std::optional<std::int64_t> Number::as_i64() const {
  switch (class_) {
    case Class::unsigned_integer:
      if (unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(unsigned_);
    case Class::negative_integer:
      return signed_;
    case Class::floating:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Number::as_u64() const {
  if (class_ != Class::unsigned_integer) return std::nullopt;
  return unsigned_;
}

// Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
double Number::as_double() const {
  switch (class_) {
    case Class::unsigned_integer:
      return static_cast<double>(unsigned_);
    case Class::negative_integer:
      return static_cast<double>(signed_);
    case Class::floating:
      return double_;
  }
  return double_;
}

std::string Number::text() const {
  if (!lexeme_.empty()) return lexeme_;
  switch (class_) {
    case Class::unsigned_integer:
      return std::to_string(unsigned_);
    case Class::negative_integer:
      return std::to_string(signed_);
    case Class::floating:
      return shortest_float_text(double_);
  }
  return "null";
}

Object::Object(std::initializer_list<value_type> members) {
  members_.reserve(members.size());
  for (const value_type& member : members) emplace(member.first, member.second);
}

// Sorts once and then drops duplicates in a single pass, instead of searching for a place per
// member. Members a:1, b:2, a:3 sort to a:1, a:3, b:2; a:1 is skipped because an equal key
// follows, which leaves a:3, b:2.
Object Object::from_members(std::vector<value_type> members) {
  auto by_key = [](const value_type& left, const value_type& right) {
    return left.first < right.first;
  };
  Object object;
  if (!std::is_sorted(members.begin(), members.end(), by_key)) {
    // The sort must be stable: equal keys have to stay in their incoming order for the last of a
    // run to be the latest one.
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  // Of a run of equal keys the last one stays, as later text replaces earlier.
  auto kept = members.begin();
  for (auto next = members.begin(); next != members.end(); ++next) {
    if (std::next(next) != members.end() && std::next(next)->first == next->first) continue;
    // While nothing has been dropped both iterators point at the same member, and moving a member
    // onto itself could lose its contents.
    if (kept != next) *kept = std::move(*next);
    ++kept;
  }
  members.erase(kept, members.end());
  members.shrink_to_fit();
  object.members_ = std::move(members);
  return object;
}

// Finds the first member whose key is not less than the wanted one. The key itself may be absent,
// so callers compare it before using the place.
Object::iterator Object::lower_bound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const value_type& member, std::string_view wanted) {
                            return std::string_view(member.first) < wanted;
                          });
}

Object::const_iterator Object::lower_bound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const value_type& member, std::string_view wanted) {
                            return std::string_view(member.first) < wanted;
                          });
}

Object::iterator Object::find(std::string_view key) {
  auto place = lower_bound(key);
  return place != members_.end() && place->first == key ? place : members_.end();
}

Object::const_iterator Object::find(std::string_view key) const {
  auto place = lower_bound(key);
  return place != members_.end() && place->first == key ? place : members_.end();
}

bool Object::contains(std::string_view key) const {
  return find(key) != members_.end();
}

Value& Object::at(std::string_view key) {
  auto found = find(key);
  if (found == members_.end()) throw std::out_of_range("no member under the key");
  return found->second;
}

const Value& Object::at(std::string_view key) const {
  auto found = find(key);
  if (found == members_.end()) throw std::out_of_range("no member under the key");
  return found->second;
}

// The reference points into the member vector, so a later insertion or removal can leave it
// dangling.
Value& Object::operator[](std::string_view key) {
  return try_emplace(key).first->second;
}

// An existing member keeps its value and the new one is discarded, with false as the second
// result; from_members does the reverse and lets the last one win.
std::pair<Object::iterator, bool> Object::insert(value_type member) {
  auto place = insertion_place(member.first);
  if (place != members_.end() && place->first == member.first) return {place, false};
  return {members_.insert(place, std::move(member)), true};
}

Object::size_type Object::erase(std::string_view key) {
  auto found = find(key);
  if (found == members_.end()) return 0;
  members_.erase(found);
  return 1;
}

// Keys that arrive in ascending order go straight to the end without a search. The place returned
// may already hold an equal key, so the caller must check for that before inserting.
Object::iterator Object::insertion_place(std::string_view key) {
  if (members_.empty() || std::string_view(members_.back().first) < key) return members_.end();
  return lower_bound(key);
}

// Members are compared pair by pair; as both sides are sorted by key, the order in which they were
// added makes no difference.
bool operator==(const Object& left, const Object& right) {
  return left.members_ == right.members_;
}

// Null means either that this value is not an object or that the key is missing.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

namespace {

// Numbers of different classes are unequal even at the same value, so an unsigned 1 differs from a
// floating 1.0. Lexemes are ignored, and a NaN is not equal to itself.
bool same_number(const Number& left, const Number& right) {
  if (left.number_class() != right.number_class()) return false;
  switch (left.number_class()) {
    case Number::Class::unsigned_integer:
      return left.as_u64() == right.as_u64();
    case Number::Class::negative_integer:
      return left.as_i64() == right.as_i64();
    case Number::Class::floating:
      return left.as_double() == right.as_double();
  }
  return false;
}

}  // namespace

// Arrays and objects compare their elements through this same operator, so the recursion goes as
// deep as the values nest.
bool operator==(const Value& left, const Value& right) {
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Type::null:
      return true;
    case Type::boolean:
      return left.as_bool() == right.as_bool();
    case Type::number:
      return same_number(left.as_number(), right.as_number());
    case Type::string:
      return left.as_string() == right.as_string();
    case Type::array:
      return left.as_array() == right.as_array();
    case Type::object:
      return left.as_object() == right.as_object();
  }
  return false;
}

// Formats the stored value, not the lexeme. The class checked by each case guarantees that the
// optional dereferenced there holds a value.
std::string describe_number(const Number& number) {
  switch (number.number_class()) {
    case Number::Class::unsigned_integer:
      return "integer `" + std::to_string(*number.as_u64()) + "`";
    case Number::Class::negative_integer:
      return "integer `" + std::to_string(*number.as_i64()) + "`";
    case Number::Class::floating:
      return "floating point `" + display_float_text(number.as_double()) + "`";
  }
  return {};
}

// Quotation marks, backslashes and control characters (C0, DEL and the C1 range
// U+0080-U+009F) escaped, the way error texts quote a string they met.
std::string quote_for_error(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  auto append_code_point = [&](std::string& out, unsigned code_point) {
    out += "\\u{";
    if (code_point >= 0x10) out += digits[code_point >> 4];
    out += digits[code_point & 0xf];
    out += '}';
  };
  // A long value is quoted by its start and its size.
  const std::size_t quoted = prefix_bytes(text, quoted_value_characters);
  std::string out = "\"";
  for (std::size_t at = 0; at < quoted; ++at) {
    auto c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        // Looks into the whole text, not just the quoted part; the 0 used at the end of the text
        // lies outside the range tested below.
        auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        if (c < 0x20 || c == 0x7f) {
          append_code_point(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
          append_code_point(out, next);
          ++at;
        } else {
          // Other bytes are copied unchanged, which keeps the remaining multi-byte characters
          // readable.
          out += static_cast<char>(c);
        }
      }
    }
  }
  // The size given is that of the whole text in bytes before escaping, not of the part shown.
  if (quoted < text.size()) {
    out += "…\" (" + std::to_string(text.size()) + " bytes)";
    return out;
  }
  out += '"';
  return out;
}

// Arrays and objects are named by kind alone, so the phrase stays short however large they are.
std::string describe_found(const Value& value) {
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::number:
      return describe_number(value.as_number());
    case Type::string:
      return "string " + quote_for_error(value.as_string());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  return {};
}

}  // namespace quorvane::json
