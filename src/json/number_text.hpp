#pragma once
// Number texts inside the JSON engine: classifying a lexeme, the shortest text
// of a double, and the way error texts show a floating-point value.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quorvane::json {

struct LexemeValue {
  Number::Class number_class = Number::Class::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double double_value = 0;
  bool out_of_range = false;  // a floating-point value too large for a double
};

// `lexeme` follows the JSON number grammar. An integer that fits neither 64-bit
// range, and "-0", are floating-point numbers.
LexemeValue classify_lexeme(std::string_view lexeme);

// The shortest text that reads back as `value`, always with a fraction or an
// exponent so that it reads back as a floating-point number; "null" when not finite.
std::string shortest_float_text(double value);

// Positional notation without exponent, with ".0" when the value is whole.
std::string display_float_text(double value);

}  // namespace quorvane::json
