/*
 * Checks an address by its scheme and its bytes, then runs a child process with it and waits for
 * the outcome. A failing child is reported by its status and the first line of its standard error.
 */
#include "system/browser_opener.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/process/process_runner.hpp"

namespace quorvane::system {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Text without a line feed is taken whole. Trimming the end also removes the carriage return of a
// CRLF line.
std::string first_line(std::string_view text) {
  std::string line = process::lossy_utf8(text.substr(0, text.find('\n')));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace

bool is_browser_address(std::string_view url) {
  bool has_web_scheme =
      starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://");
  return has_web_scheme && std::ranges::none_of(url, [](char c) {
           // As a signed char, a byte above 0x7F would be negative and count as a control
           // character; with the cast, non-ASCII bytes pass.
           auto byte = static_cast<unsigned char>(c);
           return byte <= 0x20 || byte == 0x7f;
         });
}

Status open_in_browser(std::string_view url) {
  if (!is_browser_address(url)) {
    return fail("Only http and https addresses can be opened in the browser");
  }
  QV_TRY_ASSIGN(auto outcome,
                process::run_child({.program = "xdg-open", .arguments = {std::string(url)}}));
  if (outcome.succeeded()) return {};
  std::string text = "xdg-open failed (" + outcome.status_display() + ")";
  std::string detail = first_line(outcome.standard_error);
  if (!detail.empty()) text += ": " + detail;
  return fail(std::move(text));
}

}  // namespace quorvane::system
