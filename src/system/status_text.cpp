/*
 * Joins a status code and its phrase for error messages, with a placeholder for an empty phrase.
 */
#include "system/status_text.hpp"

#include <fmt/format.h>

#include "platform/http/http_client.hpp"

namespace quorvane::system {

std::string status_text(long status) {
  std::string_view phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace quorvane::system
