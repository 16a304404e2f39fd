/*
 * Turns the stored optimization settings into values the program can compute with, and applies
 * them to image dimensions. The parsers map text to a format code or a limit; the size functions
 * compare an image's area with the limits to choose variants and scale their sides. Nothing here
 * keeps state.
 */
#include "media/optimization_settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace quorvane::media {

std::int32_t parse_optimization_format(std::string_view format_text) {
  // ASCII lower-casing decides the same as full Unicode lower-casing here: no
  // character outside ASCII lower-cases to one of the letters of the three
  // accepted texts alone (U+0130 becomes "i" plus a combining dot).
  std::string lower(format_text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "jpg" || lower == "jpeg") return 3;
  if (lower == "avif") return 6;
  return 1;
}

std::optional<double> parse_area_limit_text(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t digits_start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  std::size_t digit_count = at - digits_start;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction_start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    digit_count += at - fraction_start;
  }
  // Digits on either side of the point count, so "5." and ".5" pass while "", "-" and "." are
  // refused.
  if (digit_count == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == exponent_start) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // from_chars refuses a leading '+'.
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  if (parsed.ptr != number.data() + number.size()) {
    // Out of range: a huge exponent is still a number, just an infinite one.
    if (parsed.ec == std::errc::result_out_of_range) return std::nullopt;
    return std::nullopt;
  }
  return value;
}

void set_optimization_format(OptimizationSettings& settings, std::string format_text) {
  // The code must be derived first, since the next line moves the text away.
  settings.format_code = parse_optimization_format(format_text);
  settings.format_text = std::move(format_text);
}

std::vector<std::int32_t> required_variant_sizes(std::uint32_t width, std::uint32_t height,
                                                 SmallerSizes smaller, double large_limit,
                                                 double medium_limit, double small_limit) {
  std::vector<std::int32_t> sizes{4};
  if (smaller == SmallerSizes::none) return sizes;
  // Widened before multiplying, as the product of two 32-bit sides can exceed 32 bits.
  const double area = static_cast<double>(width) * static_cast<double>(height);
  if (smaller == SmallerSizes::all) {
    if (area > large_limit) sizes.push_back(1);
    if (area > medium_limit) sizes.push_back(2);
  }
  // With the default limits, 1200 x 800 has an area of exactly 960000, which does not exceed the
  // large limit, so `all` gives 4, 2, 3.
  if (area > small_limit) sizes.push_back(3);
  return sizes;
}

double limit_for_size(std::int32_t size_code, double area, double large_limit, double medium_limit,
                      double small_limit) {
  switch (size_code) {
    case 1:
      return large_limit;
    case 2:
      return medium_limit;
    case 3:
      return small_limit;
    default:
      // Returning the area itself makes the `area > limit` test in scaled_side false, which leaves
      // the side as it is.
      return area;
  }
}

std::uint32_t scaled_side(std::uint32_t side, double area, double limit) {
  if (!(area > limit)) return side;
  // A 1600 x 1200 image has an area of 1920000; against a limit of 960000 the factor is √0.5, so
  // the width becomes 1131.37 and is cut to 1131.
  const double value = side * std::sqrt(limit / area);
  // A negative limit, which parse_area_limit_text accepts, makes the root NaN; clamp would let
  // that through, and casting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

std::uint32_t expected_variant_width(std::uint32_t width, double area, double limit) {
  return scaled_side(width, area, limit);
}

}  // namespace quorvane::media
