/*
 * Checks names against explicit ASCII ranges, so the locale plays no part and a byte outside ASCII
 * fails every check decided here. A good name answers an empty Status, a bad one an error quoting
 * the value. Account ids are passed on to the folder check.
 */
#include "cloud/cloud_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/folders/folders.hpp"

namespace quorvane::cloud {
namespace {

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_letter_or_digit(char c) {
  return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z');
}

bool is_label(std::string_view label) {
  // The empty test must come first: front() and back() below need at least one character.
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return is_letter_or_digit(c) || c == '-' || c == '_'; });
}

std::unexpected<ErrorText> refuse(std::string_view what, std::string_view value) {
  return fail(fmt::format("Invalid {}: '{}'", what, value));
}

}  // namespace

Status check_tool_account(std::string_view account_id) {
  // Answered here, so the empty id does not reach the folder check.
  if (account_id.empty()) return {};
  return folders::check_account_id(account_id);
}

Status check_bucket_name(std::string_view name) {
  // The length is tested before front() and back(), which an empty view does not allow.
  const bool valid = name.size() >= 3 && name.size() <= 63 && is_lower_or_digit(name.front()) &&
                     is_lower_or_digit(name.back()) &&
                     std::all_of(name.begin(), name.end(),
                                 [](char c) { return is_lower_or_digit(c) || c == '-'; });
  if (!valid) return refuse("bucket name", name);
  return {};
}

Status check_domain_name(std::string_view name) {
  bool valid = !name.empty() && name.size() <= 253;
  // Each turn checks the text before the next dot; without one, substr takes the whole rest and
  // the loop ends. "a..b" fails on the empty label between the dots, and "example.com." on the
  // empty rest after the last one.
  for (std::string_view rest = name; valid;) {
    std::size_t dot = rest.find('.');
    valid = is_label(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (!valid) return refuse("domain", name);
  return {};
}

Status check_zone_id(std::string_view zone_id) {
  // all_of is true for an empty range, so emptiness is tested on its own.
  if (zone_id.empty() || !std::all_of(zone_id.begin(), zone_id.end(), is_letter_or_digit)) {
    return refuse("zone id", zone_id);
  }
  return {};
}

Status check_test_object_key(std::string_view key) {
  constexpr std::string_view prefix = "r2_connection_test_";
  constexpr std::string_view suffix = ".txt";
  // Strictly longer than prefix and suffix together (19 + 4), so at least one character is left
  // between them to be tested as a digit.
  bool valid = key.size() > prefix.size() + suffix.size() && key.starts_with(prefix) &&
               key.ends_with(suffix);
  if (valid) {
    std::string_view digits = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    valid = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  if (!valid) return refuse("test object key", key);
  return {};
}

}  // namespace quorvane::cloud
