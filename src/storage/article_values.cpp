/*
 * Derives two stored values from article text: a day's Unix seconds from its date, and an asset
 * hash from a thumbnail path. Both parsers answer none for text that does not fit. The date path
 * reads sign, year, month and day with one moving index, checks the ranges, then counts days from
 * 1970-01-01.
 */
#include "storage/article_values.hpp"

#include <charconv>

#include "support/error_texts.hpp"

namespace quorvane::storage {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads 1 to `max_digits` decimal digits at `text[at]`.
std::optional<std::int64_t> read_number(std::string_view text, std::size_t& at,
                                        std::size_t max_digits) {
  std::size_t start = at;
  while (at < text.size() && is_digit(text[at]) && at - start < max_digits) ++at;
  if (at == start) return std::nullopt;
  std::int64_t value = 0;
  // The result needs no check: callers allow at most 9 digits, which fit in 64 bits.
  std::from_chars(text.data() + start, text.data() + at, value);
  return value;
}

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's method).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The year is counted from March so that a leap day comes last. 1970-01-01 becomes year 1969,
  // era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4 * 146097 + 135080 - 719468 is
  // 0.
  year -= month <= 2 ? 1 : 0;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  std::int64_t year_of_era = year - era * 400;
  std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::int64_t> calendar_date_to_unix_seconds(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  auto year = read_number(text, at, 9);
  if (!year || at >= text.size() || text[at++] != '-') return std::nullopt;
  auto month = read_number(text, at, 2);
  if (!month || at >= text.size() || text[at++] != '-') return std::nullopt;
  auto day = read_number(text, at, 2);
  if (!day || at != text.size()) return std::nullopt;
  std::int64_t y = negative ? -*year : *year;
  // The month is tested first because days_in_month uses it as an index. 1900-02-29 is refused,
  // 2000-02-29 accepted.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(y, *month)) {
    return std::nullopt;
  }
  return days_from_civil(y, *month, *day) * 86400;
}

std::optional<std::string> thumbnail_hash(std::string_view thumbnail_source) {
  std::string_view rest = thumbnail_source;
  // Trailing separators and "." components do not name the file.
  for (;;) {
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    // "a/b/./" loses its last slash, then the dot, then the slash before it, which leaves "a/b".
    if (rest.ends_with("/.") || rest.ends_with("\\.")) {
      rest.remove_suffix(1);
      continue;
    }
    break;
  }
  std::size_t separator = rest.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? rest : rest.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  // "thumbs/0123456789abcdef_small.webp" has the stem "0123456789abcdef_small" and gives
  // "0123456789abcdef"; a stem under 16 characters gives none.
  if (stem.size() < 16) return std::nullopt;
  stem = stem.substr(0, 16);
  if (!is_hex_text(stem)) return std::nullopt;
  return std::string(stem);
}

}  // namespace quorvane::storage
