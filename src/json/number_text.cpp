/*
 * Converts between JSON number texts and values. classify_lexeme tries a 64-bit integer first and
 * falls back to floating_value for fractions, exponents, "-0" and integers too large; there,
 * decimal_magnitude tells an overflow from an underflow. The two text functions go the other way,
 * starting from the shortest digits std::to_chars finds: one keeps its notation, the other
 * rebuilds the number without an exponent. Lexemes are expected to follow the JSON grammar
 * already.
 */
#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvane::json {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal magnitude of a lexeme whose double conversion ran out of range: positive
// for an overflow, zero or negative for an underflow.
long long decimal_magnitude(std::string_view lexeme) {
  std::size_t at = lexeme.front() == '-' ? 1 : 0;
  long long magnitude = 0;
  bool leading = true;
  while (at < lexeme.size() && is_digit(lexeme[at])) {
    // Leading zeros do not count as integer digits: "123e400" gives 3 + 400 = 403.
    if (lexeme[at] != '0' || !leading) {
      leading = false;
      ++magnitude;
    }
    ++at;
  }
  if (at < lexeme.size() && lexeme[at] == '.') {
    ++at;
    while (at < lexeme.size() && is_digit(lexeme[at])) {
      if (leading) {
        if (lexeme[at] != '0') {
          leading = false;
        } else {
          // Each zero between the point and the first other digit lowers the magnitude:
          // "0.001e-400" gives -2 - 400 = -402.
          --magnitude;
        }
      }
      ++at;
    }
  }
  if (at < lexeme.size() && (lexeme[at] == 'e' || lexeme[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < lexeme.size() && (lexeme[at] == '+' || lexeme[at] == '-')) {
      negative = lexeme[at] == '-';
      ++at;
    }
    long long exponent = 0;
    while (at < lexeme.size() && is_digit(lexeme[at])) {
      // Further digits are dropped once the exponent reaches a thousand million, so it stays below
      // ten thousand million and cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (lexeme[at] - '0');
      ++at;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

LexemeValue floating_value(std::string_view lexeme) {
  LexemeValue result;
  result.number_class = Number::Class::floating;
  double value = 0;
  auto [end, error] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
  (void)end;
  // from_chars reports overflow and underflow by the same code and leaves `value` untouched, so
  // the text itself must decide between infinity and zero.
  if (error == std::errc::result_out_of_range) {
    bool negative = lexeme.front() == '-';
    if (decimal_magnitude(lexeme) > 0) {
      result.out_of_range = true;
      value = negative ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
    } else {
      value = negative ? -0.0 : 0.0;
    }
  }
  result.double_value = value;
  return result;
}

}  // namespace

LexemeValue classify_lexeme(std::string_view lexeme) {
  if (lexeme.empty()) return {};
  if (lexeme.find_first_of(".eE") != std::string_view::npos) return floating_value(lexeme);
  bool negative = lexeme.front() == '-';
  std::string_view digits = negative ? lexeme.substr(1) : lexeme;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Taken when the digits exceed 64 bits, as 18446744073709551616 does.
  if (error != std::errc{} || end != digits.data() + digits.size()) return floating_value(lexeme);
  LexemeValue result;
  if (!negative) {
    result.unsigned_value = magnitude;
    return result;
  }
  constexpr std::uint64_t smallest_magnitude = std::uint64_t{1} << 63;
  // An integer has no negative zero, so "-0" stays floating to keep its sign; so does anything
  // below -2^63.
  if (magnitude == 0 || magnitude > smallest_magnitude) return floating_value(lexeme);
  result.number_class = Number::Class::negative_integer;
  // 2^63 does not fit a signed 64-bit integer, so the minimum cannot be reached by negating and is
  // named directly.
  result.signed_value = magnitude == smallest_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(magnitude);
  return result;
}

std::string shortest_float_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  std::string text(buffer, end);
  // 3 comes out of to_chars as "3" and becomes "3.0"; "1e+22" already reads as floating.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string display_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)error;
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  std::size_t e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // stoi accepts the sign and leading zeros that to_chars writes, as in "+03".
  int exponent = std::stoi(std::string(scientific.substr(e_at + 1)));
  // digits[0] stands at 10^exponent.
  int point = exponent + 1;  // digits before the decimal point
  // 0.00125 has digits 125 and `point` -2, giving "0." + "00" + "125". 1500 has digits 15 and
  // `point` 4, giving "15" + "00" + ".0". 1234.5 has `point` 4 within five digits, so the point
  // goes between them.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace quorvane::json
