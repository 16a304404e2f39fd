/*
 * Reads JSON text with a single cursor, `index_`, either into values or past them. Callers can
 * pull a document apart step by step: peek names the next type, the read functions consume a
 * scalar, and begin, next and end calls walk a container; read_value is built from these same
 * steps. skip_value walks the grammar through functions of its own, without building anything, and
 * is laxer about what strings and numbers mean. Errors carry the line and column, and nesting is
 * bounded by `depth_`, which both ways of reading share.
 */
#include "json/text_reader.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "json/number_text.hpp"

namespace quorvane::json {

namespace {

constexpr std::string_view eof_in_value = "EOF while parsing a value";
constexpr std::string_view eof_in_list = "EOF while parsing a list";
constexpr std::string_view eof_in_object = "EOF while parsing an object";
constexpr std::string_view eof_in_string = "EOF while parsing a string";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view unexpected_end_of_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

// String bytes: 0 plain, 1 quotation mark, 2 backslash, 3 control, 4 non-ASCII.
constexpr std::array<std::uint8_t, 256> string_byte_class = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 3;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 4;
  table['"'] = 1;
  table['\\'] = 2;
  return table;
}();

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  // Past the end this answers 0, which is no continuation byte, so a sequence cut off by the end
  // of the text fails without further checks.
  auto byte = [&](std::size_t offset) -> unsigned char {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
  };
  unsigned char lead = byte(0);
  // C0 and C1 are left out as lead bytes: they could only spell ASCII in two bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return is_continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned char second = byte(1);
    // After E0 the narrower range refuses characters that fit two bytes; after ED it refuses the
    // surrogates U+D800 to U+DFFF.
    bool second_ok = lead == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                     : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                    : is_continuation(second);
    return second_ok && is_continuation(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char second = byte(1);
    // After F0 the range refuses characters that fit three bytes; after F4 it stops at U+10FFFF.
    bool second_ok = lead == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                     : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                    : is_continuation(second);
    return second_ok && is_continuation(byte(2)) && is_continuation(byte(3)) ? 4 : 0;
  }
  return 0;
}

// Writes six bits per continuation byte, the rest in the lead byte: U+20AC becomes E2 82 AC.
// Surrogates are not checked for; read_unicode_escape refuses or combines them first.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Whether the digits of a number's significand (its text before the exponent)
// are all zeros.
bool is_zero_significand(std::string_view significand) {
  return significand.find_first_of("123456789") == std::string_view::npos;
}

bool is_simple_escape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    default:
      return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns the next byte without consuming it, or -1 at the end. The cast to unsigned keeps bytes
// from 0x80 up from turning negative and being mistaken for the end.
int TextReader::skip_white_space() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

std::string TextReader::position_text(std::size_t index) const {
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t at = 0; at < index; ++at) {
    if (text_[at] == '\n') {
      ++line;
      start_of_line = at + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
}

ErrorText TextReader::error_at(std::string_view code, std::size_t index) const {
  return std::string(code) + position_text(index);
}

ErrorText TextReader::peek_error(std::string_view code) const {
  // The offending byte has been seen but not consumed, so one is added to count it in; at the end
  // of the text there is none to add.
  return error_at(code, std::min(text_.size(), index_ + 1));
}

ErrorText TextReader::error_here(std::string_view text) const {
  return error(text);
}

ErrorText TextReader::error_before_next(std::string_view text) {
  skip_white_space();
  return error(text);
}

// Judges by the first byte alone and consumes only white space. "nul" is still Type::null here and
// fails later, in read_null.
Result<Type> TextReader::peek() {
  int c = skip_white_space();
  switch (c) {
    case -1:
      return fail(peek_error(eof_in_value));
    case 'n':
      return Type::null;
    case 't':
    case 'f':
      return Type::boolean;
    case '"':
      return Type::string;
    case '[':
      return Type::array;
    case '{':
      return Type::object;
    default:
      if (c == '-' || is_digit(c)) return Type::number;
      return fail(peek_error(expected_value));
  }
}

Status TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail(error(eof_in_value));
    // The byte is consumed before it is compared, so a mismatch is reported with the wrong byte
    // counted in.
    char next = text_[index_++];
    if (next != expected) return fail(error(expected_ident));
  }
  return {};
}

Status TextReader::read_null() {
  // Steps over the "n" without checking it; the caller must have seen it through peek.
  ++index_;
  return read_ident("ull");
}

Result<bool> TextReader::read_bool() {
  // Any byte but "t" is taken for the "f" that peek saw.
  if (text_[index_++] == 't') {
    QV_TRY(read_ident("rue"));
    return true;
  }
  QV_TRY(read_ident("alse"));
  return false;
}

// Walks the JSON grammar first and only then converts the lexeme, so the conversion sees
// well-formed text. `index_` must stand on a minus sign or a digit.
Result<Number> TextReader::read_number() {
  std::size_t start = index_;
  auto next_or_end = [this]() -> int {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  };
  if (text_[index_] == '-') ++index_;
  if (index_ >= text_.size()) return fail(error(eof_in_value));
  char first = text_[index_++];
  if (first == '0') {
    // A leading zero must stand alone: "01" is refused, "0.1" and "0" go on.
    if (is_digit(next_or_end())) return fail(peek_error(invalid_number));
  } else if (is_digit(first)) {
    while (is_digit(next_or_end())) ++index_;
  } else {
    return fail(error(invalid_number));
  }
  if (next_or_end() == '.') {
    ++index_;
    if (!is_digit(next_or_end())) {
      // "1." at the end of the text is an unexpected end, while "1.x" is an invalid number.
      return fail(peek_error(index_ < text_.size() ? invalid_number : eof_in_value));
    }
    while (is_digit(next_or_end())) ++index_;
  }
  if (next_or_end() == 'e' || next_or_end() == 'E') {
    // Taken before the "e" is passed, so that the exponent's digits are not searched along with
    // the significand.
    bool zero_significand = is_zero_significand(text_.substr(start, index_ - start));
    ++index_;
    bool negative_exponent = next_or_end() == '-';
    if (next_or_end() == '+' || next_or_end() == '-') ++index_;
    if (index_ >= text_.size()) return fail(error(eof_in_value));
    char digit = text_[index_++];
    if (!is_digit(digit)) return fail(error(invalid_number));
    // The exponent is counted as a 32-bit number: a growing one is refused at the
    // digit that overflows it, unless the value is zero or shrinks towards zero.
    std::int64_t exponent = digit - '0';
    while (is_digit(next_or_end())) {
      exponent = exponent * 10 + (text_[index_++] - '0');
      // "1e2147483648" fails at its last digit, while "0e2147483648" and "1e-2147483648" have
      // their remaining digits passed over and go on to conversion. Leaving the sum at that point
      // also keeps `exponent` far from overflowing 64 bits.
      if (exponent <= std::numeric_limits<std::int32_t>::max()) continue;
      if (!zero_significand && !negative_exponent) return fail(error(number_out_of_range));
      while (is_digit(next_or_end())) ++index_;
    }
  }
  std::string_view lexeme = text_.substr(start, index_ - start);
  Number number = Number::from_lexeme(lexeme);
  // The exponent test above does not know the range of a double: "1e400" passes it and is caught
  // here, as is an integer of 400 non-zero digits.
  if (number.number_class() == Number::Class::floating && classify_lexeme(lexeme).out_of_range) {
    return fail(error(number_out_of_range));
  }
  return number;
}

Status TextReader::read_unicode_escape(std::string& scratch) {
  auto hex_unit = [this]() -> Result<std::uint32_t> {
    if (text_.size() - index_ < 4) {
      // Moves to the end so that the reader stands where the text broke off.
      index_ = text_.size();
      return fail(error(eof_in_string));
    }
    std::uint32_t unit = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      int digit = hex_digit(text_[index_ + static_cast<std::size_t>(k)]);
      // A bad digit is only noted: all four bytes are consumed before the error is raised, so its
      // position does not depend on which one was wrong.
      valid = valid && digit >= 0;
      unit = unit * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    index_ += 4;
    if (!valid) return fail(error(invalid_escape));
    return unit;
  };
  QV_TRY_ASSIGN(std::uint32_t unit, hex_unit());
  // A trailing surrogate cannot come first.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(error(lone_surrogate));
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(scratch, unit);
    return {};
  }
  // The second half of a pair must follow at once, with nothing between the two escapes.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return fail(error(eof_in_string));
    if (text_[index_++] != expected) return fail(error(unexpected_end_of_escape));
  }
  QV_TRY_ASSIGN(std::uint32_t low, hex_unit());
  if (low < 0xDC00 || low > 0xDFFF) return fail(error(lone_surrogate));
  // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
  append_utf8(scratch, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  return {};
}

// The index of the quotation mark that ends the string holding `at`, or the end of
// the text.
std::size_t TextReader::raw_string_end(std::size_t at) const {
  while (at < text_.size()) {
    std::size_t quote = text_.find('"', at);
    if (quote == std::string_view::npos) return text_.size();
    std::size_t backslashes = 0;
    while (quote - backslashes > 0 && text_[quote - backslashes - 1] == '\\') ++backslashes;
    // Backslashes pair up from the left, so only an odd run escapes the quotation mark: \" goes
    // on, \\" ends the string.
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return text_.size();
}

// Reads the string whose opening quotation mark is at index_. The answer views the
// text itself when the string holds no escape, else `scratch`.
Result<std::string_view> TextReader::scan_string(std::string& scratch) {
  ++index_;
  std::size_t run_start = index_;
  bool escaped = false;
  // Bad UTF-8 is remembered and reported only at the closing quotation mark, so a control
  // character, a bad escape or a missing end later in the string is reported instead.
  bool invalid_utf8 = false;
  const std::size_t size = text_.size();
  const char* data = text_.data();
  // `run_start` marks the first byte not yet copied to `scratch`. Plain and non-ASCII bytes only
  // advance `index_`; the run is copied in one go at an escape or at the end.
  for (;;) {
    while (index_ < size && string_byte_class[static_cast<unsigned char>(data[index_])] == 0) {
      ++index_;
    }
    if (index_ >= size) return fail(error_at(eof_in_string, size));
    switch (string_byte_class[static_cast<unsigned char>(data[index_])]) {
      case 1: {
        std::string_view run = text_.substr(run_start, index_ - run_start);
        ++index_;
        if (invalid_utf8) return fail(error(invalid_code_point));
        // Without an escape the run is the whole string, so nothing is copied and `scratch` keeps
        // whatever it held.
        if (!escaped) return run;
        scratch.append(run);
        return std::string_view(scratch);
      }
      case 2: {
        if (!escaped) {
          // Escapes only shrink a string: its raw length bounds the result, so
          // one allocation of that size holds it without slack.
          scratch.clear();
          scratch.reserve(raw_string_end(index_) - run_start);
          escaped = true;
        }
        // Copies the run up to the backslash, which is itself left out.
        scratch.append(data + run_start, index_ - run_start);
        ++index_;
        if (index_ >= size) return fail(error(eof_in_string));
        char kind = data[index_++];
        switch (kind) {
          case '"':
            scratch += '"';
            break;
          case '\\':
            scratch += '\\';
            break;
          case '/':
            scratch += '/';
            break;
          case 'b':
            scratch += '\b';
            break;
          case 'f':
            scratch += '\f';
            break;
          case 'n':
            scratch += '\n';
            break;
          case 'r':
            scratch += '\r';
            break;
          case 't':
            scratch += '\t';
            break;
          case 'u':
            QV_TRY(read_unicode_escape(scratch));
            break;
          default:
            return fail(error(invalid_escape));
        }
        // The next run begins after the whole escape, whose character is already in `scratch`.
        run_start = index_;
        break;
      }
      case 3:
        // Passes the control character first, so that the error position counts it in.
        ++index_;
        return fail(error(control_character));
      default: {
        std::size_t length = utf8_sequence_length(text_, index_);
        if (length == 0) {
          invalid_utf8 = true;
          // Steps over one byte only, so the scan picks up again at the very next byte and still
          // finds the closing quotation mark.
          length = 1;
        }
        index_ += length;
      }
    }
  }
}

Status TextReader::read_string(std::string& out) {
  QV_TRY_ASSIGN(std::string_view text, scan_string(out));
  // The answer either already lies in `out`, used as scratch, or views the text. Comparing the
  // pointers tells which, and avoids assigning a string to itself.
  if (text.data() != out.data()) out.assign(text);
  return {};
}

Status TextReader::enter_level() {
  // Tested before the bracket is consumed, so the error points at the bracket that goes too deep.
  // The limit also bounds the recursion of read_value and skip_value, and with it the use of the
  // stack.
  if (depth_ >= depth_limit) return fail(peek_error(recursion_limit));
  ++depth_;
  ++index_;
  return {};
}

void TextReader::leave_level() {
  --depth_;
}

// `index_` must stand on the opening bracket: enter_level steps over it unchecked. A successful
// begin must be matched by end_array, which takes the level off again.
Status TextReader::begin_array(Sequence& sequence) {
  sequence.first = true;
  return enter_level();
}

// Moves to the next element and answers whether there is one. On false the closing bracket is left
// for end_array; on true the caller must consume one value before asking again.
Result<bool> TextReader::next_element(Sequence& sequence) {
  int c = skip_white_space();
  if (c == ']') return false;
  // A comma counts as a separator only after the first element. In "[,1]" it is left in place and
  // the answer is true, so reading the element then fails with "expected value".
  if (c == ',' && !sequence.first) {
    ++index_;
    c = skip_white_space();
  } else if (c == -1) {
    return fail(peek_error(eof_in_list));
  } else if (!sequence.first) {
    return fail(peek_error(expected_list_comma));
  }
  sequence.first = false;
  // Reached with a bracket only after a comma, as in "[1,]"; an empty array has already answered
  // false above.
  if (c == ']') return fail(peek_error(trailing_comma));
  if (c == -1) return fail(peek_error(eof_in_value));
  return true;
}

Status TextReader::end_array(Sequence&) {
  int c = skip_white_space();
  if (c == ']') {
    ++index_;
    --depth_;
    return {};
  }
  // A comma can stand here when the caller stops before next_element has answered false. After one
  // element of "[1,2]" the error is trailing characters; for "[1,]" it is the trailing comma.
  if (c == ',') {
    ++index_;
    return fail(peek_error(skip_white_space() == ']' ? trailing_comma : trailing_characters));
  }
  if (c == -1) return fail(peek_error(eof_in_list));
  return fail(peek_error(trailing_characters));
}

Status TextReader::begin_object(Mapping& mapping) {
  mapping.first = true;
  return enter_level();
}

// Answers the next key, or an empty optional with the closing brace left for end_object. The view
// may lie in `key_scratch_`, which later keys share, those of nested objects included, so a caller
// that needs the key for longer must copy it.
Result<std::optional<std::string_view>> TextReader::next_key(Mapping& mapping) {
  int c = skip_white_space();
  if (c == '}') return std::optional<std::string_view>();
  if (c == ',' && !mapping.first) {
    ++index_;
    c = skip_white_space();
  } else if (c == -1) {
    return fail(peek_error(eof_in_object));
  } else if (!mapping.first) {
    return fail(peek_error(expected_object_comma));
  }
  mapping.first = false;
  if (c == '"') {
    QV_TRY_ASSIGN(std::string_view key, scan_string(key_scratch_));
    return std::optional<std::string_view>(key);
  }
  // An empty object has answered above, so a brace here follows a comma.
  if (c == '}') return fail(peek_error(trailing_comma));
  if (c == -1) return fail(peek_error(eof_in_value));
  return fail(peek_error(key_must_be_string));
}

// Passes the colon between a key and its value; it belongs after each key that next_key answers
// and before the value is read.
Status TextReader::begin_member_value() {
  int c = skip_white_space();
  if (c == ':') {
    ++index_;
    return {};
  }
  return fail(peek_error(c == -1 ? eof_in_object : expected_colon));
}

Status TextReader::end_object(Mapping&) {
  int c = skip_white_space();
  if (c == '}') {
    ++index_;
    --depth_;
    return {};
  }
  if (c == ',') return fail(peek_error(trailing_comma));
  if (c == -1) return fail(peek_error(eof_in_object));
  return fail(peek_error(trailing_characters));
}

// Builds a whole value by recursion, one call for each nested value. The first failure ends the
// reading at once and what was built so far is dropped.
Result<Value> TextReader::read_value() {
  QV_TRY_ASSIGN(Type type, peek());
  switch (type) {
    case Type::null:
      QV_TRY(read_null());
      return Value();
    case Type::boolean: {
      QV_TRY_ASSIGN(bool flag, read_bool());
      return Value(flag);
    }
    case Type::number: {
      QV_TRY_ASSIGN(Number number, read_number());
      return Value(std::move(number));
    }
    case Type::string: {
      std::string text;
      QV_TRY(read_string(text));
      return Value(std::move(text));
    }
    case Type::array: {
      // `sequence` belongs to this level, so nested arrays do not disturb each other's place in
      // the comma rules.
      Sequence sequence;
      QV_TRY(begin_array(sequence));
      Array elements;
      for (;;) {
        QV_TRY_ASSIGN(bool more, next_element(sequence));
        if (!more) break;
        QV_TRY_ASSIGN(Value element, read_value());
        elements.push_back(std::move(element));
      }
      QV_TRY(end_array(sequence));
      return Value(std::move(elements));
    }
    case Type::object: {
      Mapping mapping;
      QV_TRY(begin_object(mapping));
      std::vector<Object::value_type> members;
      for (;;) {
        QV_TRY_ASSIGN(std::optional<std::string_view> key, next_key(mapping));
        if (!key) break;
        // Copied before the value is read, since a nested object with an escaped key would
        // overwrite the view.
        std::string name(*key);
        QV_TRY(begin_member_value());
        QV_TRY_ASSIGN(Value member, read_value());
        // Members are gathered in text order, repeated names included; what becomes of duplicates
        // is left to Object::from_members.
        members.emplace_back(std::move(name), std::move(member));
      }
      QV_TRY(end_object(mapping));
      return Value(Object::from_members(std::move(members)));
    }
  }
  return Value();
}

// Passes one value by its grammar, without converting it. Numbers are not checked for range, so
// "1e400" passes here although read_number refuses it.
Status TextReader::skip_value() {
  int c = skip_white_space();
  switch (c) {
    case -1:
      return fail(peek_error(eof_in_value));
    case 'n':
      return read_null();
    case 't':
    case 'f': {
      QV_TRY(read_bool());
      return {};
    }
    case '"':
      // skip_string expects the opening quotation mark to be behind it.
      ++index_;
      return skip_string();
    case '[':
      return skip_container(Container::array);
    case '{':
      return skip_container(Container::object);
    case '-':
      // The minus sign is passed here because skip_integer starts at the first digit.
      ++index_;
      return skip_integer();
    default:
      if (is_digit(c)) return skip_integer();
      return fail(peek_error(expected_value));
  }
}

// The number whose first digit is at index_ (after any minus sign), by the
// grammar alone.
Status TextReader::skip_integer() {
  auto next_or_end = [this]() -> int {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  };
  auto take_digit = [&]() -> Status {
    int digit = next_or_end();
    // A wrong byte is consumed before the error, which counts it into the position; at the end of
    // the text there is nothing to consume.
    if (digit != -1) ++index_;
    if (!is_digit(digit)) return fail(error(invalid_number));
    return {};
  };
  // As in read_number, a leading zero may not be followed by another digit.
  if (next_or_end() == '0') {
    ++index_;
    if (is_digit(next_or_end())) return fail(peek_error(invalid_number));
  } else {
    QV_TRY(take_digit());
    while (is_digit(next_or_end())) ++index_;
  }
  if (next_or_end() == '.') {
    ++index_;
    if (!is_digit(next_or_end())) return fail(peek_error(invalid_number));
    while (is_digit(next_or_end())) ++index_;
  }
  if (next_or_end() == 'e' || next_or_end() == 'E') {
    ++index_;
    if (next_or_end() == '+' || next_or_end() == '-') ++index_;
    QV_TRY(take_digit());
    while (is_digit(next_or_end())) ++index_;
  }
  return {};
}

// The rest of a string whose opening quotation mark has been passed. Escapes are
// checked for their form only and the bytes are not decoded, so a lone surrogate
// or bytes that are not UTF-8 pass; a control character is refused where it
// stands.
Status TextReader::skip_string() {
  const std::size_t size = text_.size();
  auto byte_class = [this](std::size_t at) {
    return string_byte_class[static_cast<unsigned char>(text_[at])];
  };
  for (;;) {
    while (index_ < size && (byte_class(index_) == 0 || byte_class(index_) == 4)) ++index_;
    if (index_ >= size) return fail(error_at(eof_in_string, size));
    switch (byte_class(index_)) {
      case 1:
        ++index_;
        return {};
      case 2:
        ++index_;
        QV_TRY(skip_escape());
        break;
      // Plain and non-ASCII bytes were passed by the loop above, so only a control character is
      // left.
      default:
        return fail(error(control_character));
    }
  }
}

Status TextReader::skip_escape() {
  if (index_ >= text_.size()) return fail(error(eof_in_string));
  char kind = text_[index_++];
  if (is_simple_escape(kind)) return {};
  if (kind != 'u') return fail(error(invalid_escape));
  // `index_` never exceeds the size, so the subtraction cannot wrap.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(error(eof_in_string));
  }
  bool valid = true;
  // Once a digit is bad the rest are not examined, yet all four bytes are passed before the error.
  for (std::size_t k = 0; k < 4; ++k) valid = valid && hex_digit(text_[index_ + k]) >= 0;
  index_ += 4;
  if (!valid) return fail(error(invalid_escape));
  return {};
}

// An array or object at index_, by the grammar alone. An element missing after a
// comma is "expected value", as for any value that is not there; a key missing
// after a comma is "key must be a string".
Status TextReader::skip_container(Container container) {
  const bool object = container == Container::object;
  const char close = object ? '}' : ']';
  const std::string_view eof_text = object ? eof_in_object : eof_in_list;
  // Consumes the opening bracket and counts the level; a failure further down leaves the level
  // counted, as the reading ends there.
  QV_TRY(enter_level());
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(eof_text));
  // An empty container skips the loop and goes straight to its closing bracket.
  if (c != close) {
    for (;;) {
      if (object) QV_TRY(skip_key_and_colon());
      QV_TRY(skip_value());
      c = skip_white_space();
      if (c != ',') break;
      ++index_;
    }
    if (c == -1) return fail(peek_error(eof_text));
    if (c != close) return fail(peek_error(object ? expected_object_comma : expected_list_comma));
  }
  ++index_;
  leave_level();
  return {};
}

Status TextReader::skip_key_and_colon() {
  int c = skip_white_space();
  if (c == -1) return fail(peek_error(eof_in_object));
  if (c != '"') return fail(peek_error(key_must_be_string));
  ++index_;
  QV_TRY(skip_string());
  c = skip_white_space();
  if (c == -1) return fail(peek_error(eof_in_object));
  if (c != ':') return fail(peek_error(expected_colon));
  ++index_;
  return {};
}

// Describes the value found where another type was wanted. An array or object is named without
// being read; a scalar is read in full so that the message can show it, which moves the reader
// past it.
ErrorText TextReader::invalid_type(std::string_view expectation) {
  auto refuse = [&](const std::string& found) {
    return error("invalid type: " + found + ", expected " + std::string(expectation));
  };
  int c = skip_white_space();
  if (c == '[') return refuse("sequence");
  if (c == '{') return refuse("map");
  Result<Value> scalar = read_value();
  // A malformed scalar is reported as such, not as a value of the wrong type.
  if (!scalar) return scalar.error();
  return refuse(describe_found(*scalar));
}

Status TextReader::finish() {
  // White space may follow the document, but nothing else.
  if (skip_white_space() != -1) return fail(peek_error(trailing_characters));
  return {};
}

// Accepts exactly one value: "1 2" reads the 1 and then fails with trailing characters.
Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  QV_TRY_ASSIGN(Value value, reader.read_value());
  QV_TRY(reader.finish());
  return value;
}

}  // namespace quorvane::json
