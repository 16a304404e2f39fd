/*
 * Builds the display texts of failures by joining fixed wording to a system message or a caller's
 * detail, and holds two small text helpers: a hexadecimal check and a shortener for long values.
 */
#include "support/error_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quorvane {

ErrorText os_error_text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

ErrorText io_error_text(const std::error_code& error) {
  const auto& category = error.category();
  // On POSIX systems errno values arrive under either category, so both count as operating-system
  // codes.
  if (category == std::system_category() || category == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

ErrorText db_connection_error_text(std::string_view detail) {
  return fmt::format("Database connection error: {}", detail);
}

ErrorText local_file_save_error_text(std::string_view detail) {
  return fmt::format("Failed to save local file: {}", detail);
}

ErrorText webp_encoder_error_text(std::string_view detail) {
  return fmt::format("WebP encoder creation failed: {}", detail);
}

bool is_hex_text(std::string_view text) {
  auto is_hex_digit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  return std::ranges::all_of(text, is_hex_digit);
}

std::string shown_value(std::string_view value) {
  // The limit counts characters, while `kept` and the shown total count bytes: were the limit 2,
  // "äöü" would become "äö… (6 bytes)".
  const std::size_t kept = prefix_bytes(value, quoted_value_characters);
  if (kept == value.size()) return std::string(value);
  return fmt::format("{}… ({} bytes)", value.substr(0, kept), value.size());
}

}  // namespace quorvane
