#pragma once
// A pull reader over JSON text. The record readers drive it value by value, so a
// file is read in the order of its text, a repeated key can be noticed where it
// stands, and every error names the place where reading stopped
// (" at line L column C", lines and columns counted from 1, columns in bytes).
//
// Usage: peek() says what comes next; then exactly one of the read/begin calls for
// that type, skip_value(), or invalid_type() to refuse it. Arrays: begin_array,
// next_element until false, end_array. Objects: begin_object, next_key until
// none, begin_member_value before each member's value, end_object.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::json {

class TextReader {
 public:
  // Arrays and objects nest at most this deep; the outermost value is level 1.
  static constexpr int depth_limit = 127;

  explicit TextReader(std::string_view text) : text_(text) {}

  struct Sequence {
    bool first = true;
  };
  struct Mapping {
    bool first = true;
  };

  // The type of the next value, after white space.
  Result<Type> peek();

  Status read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  Status read_string(std::string& out);
  Result<Value> read_value();
  // Passes over the next value checking only its syntax (the depth limit too), as
  // a member that the record does not declare deserves: its numbers are not
  // converted and its strings not decoded, so neither can be out of range.
  Status skip_value();

  // Refuses the value that peek() announced: "invalid type: {found}, expected
  // {expectation}" with its place. A scalar is read first, so that an error inside
  // it wins, as it would for any other reader.
  ErrorText invalid_type(std::string_view expectation);
  // `text` followed by the place just after the last character read.
  ErrorText error_here(std::string_view text) const;
  // `text` followed by the place of the next token, after white space: where a
  // refusal that the record itself raises between tokens stands.
  ErrorText error_before_next(std::string_view text);

  Status begin_array(Sequence& sequence);
  Result<bool> next_element(Sequence& sequence);
  // The array must end here: "trailing characters" when more elements follow.
  Status end_array(Sequence& sequence);

  Status begin_object(Mapping& mapping);
  // The next member's key, or none at the end of the object. The view lasts until
  // the next call on this reader.
  Result<std::optional<std::string_view>> next_key(Mapping& mapping);
  Status begin_member_value();
  Status end_object(Mapping& mapping);

  // Only white space may follow the value.
  Status finish();

 private:
  int skip_white_space();
  std::string position_text(std::size_t index) const;
  ErrorText error_at(std::string_view code, std::size_t index) const;
  ErrorText error(std::string_view code) const { return error_at(code, index_); }
  ErrorText peek_error(std::string_view code) const;
  Status read_ident(std::string_view rest);
  Result<std::string_view> scan_string(std::string& scratch);
  std::size_t raw_string_end(std::size_t at) const;
  Status read_unicode_escape(std::string& scratch);
  Status enter_level();
  void leave_level();
  Status skip_integer();
  Status skip_string();
  Status skip_escape();
  enum class Container { array, object };
  Status skip_container(Container container);
  Status skip_key_and_colon();

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
  std::string key_scratch_;
};

}  // namespace quorvane::json
