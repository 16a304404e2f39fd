#pragma once
// The display texts of failures and the small fixed texts and defaults that
// the command bodies share, so that every area words its failures alike.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "support/result.hpp"
#include "support/text_prefix.hpp"

namespace quorvane {

// The text of a folder that cannot be resolved (no home folder, no XDG value).
inline constexpr std::string_view unknown_path_text = "unknown path";
// A text file that is not UTF-8.
inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

// The operating system's message for `code` followed by " (os error N)", for
// example "No such file or directory (os error 2)".
ErrorText os_error_text(int code);
// The same for a std::error_code of the system or generic category; other
// categories give their message alone, having no operating-system code.
ErrorText io_error_text(const std::error_code& error);
// The same for the current errno.
inline ErrorText last_os_error_text() {
  return os_error_text(errno);
}

// Conversions: a success passes through unchanged, a failure becomes its
// display text.
template <class T>
Result<T> io_error_text(std::expected<T, std::error_code> result) {
  if (!result) return fail(io_error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Database, codec, HTTP and folder failures already carry their layer's own
// message: it is the display text, passed on unchanged.
template <class T>
Result<T> sqlite_error_text(Result<T> result) {
  return result;
}
template <class T>
Result<T> image_error_text(Result<T> result) {
  return result;
}
template <class T>
Result<T> http_error_text(Result<T> result) {
  return result;
}
template <class T>
Result<T> framework_error_text(Result<T> result) {
  return result;
}

// `value` as an error text shows it: whole when it has at most
// quoted_value_characters characters, else that many followed by
// "… (N bytes)".
std::string shown_value(std::string_view value);

// Composed texts: the fixed prefix followed by the underlying text unchanged.
ErrorText db_connection_error_text(std::string_view detail);
ErrorText local_file_save_error_text(std::string_view detail);
ErrorText webp_encoder_error_text(std::string_view detail);

inline constexpr std::string_view chatgpt_key_missing_error = "ChatGPT API key is not registered";
inline constexpr std::string_view project_token_missing_error = "ERR_PROJECT_API_TOKEN_NOT_FOUND";

// The block of an audited image for which no block is found.
struct BlockNames {
  std::string_view id;
  std::string_view label;
};
inline constexpr BlockNames unknown_block_names{"unknown", "Unknown Block"};

// The sub-folder of an edited image when the request names none.
inline constexpr std::string_view default_media_subdir = "media";

// True when every character is an ASCII hexadecimal digit (either case);
// true for the empty text.
bool is_hex_text(std::string_view text);

}  // namespace quorvane
