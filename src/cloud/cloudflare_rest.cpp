/*
 * Shared pieces of the REST calls: status wording, the success range, a signed GET and query
 * encoding. The GET appends its path and query as given, so query values have to go through
 * form_encode beforehand.
 */
#include "cloud/cloudflare_rest.hpp"

#include <fmt/format.h>

namespace quorvane::cloud {

std::string status_text(long status) {
  std::string_view reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

std::expected<http::HttpResponse, http::HttpFailure> cloudflare_get(std::string_view path_and_query,
                                                                    std::string_view token) {
  http::HttpClient client;
  return client.send({.method = "GET",
                      .url = http::cloudflare_api_base() + std::string(path_and_query),
                      .headers = {{"Authorization", "Bearer " + std::string(token)}}});
}

std::string form_encode(std::string_view value) {
  std::string out;
  // Bytes are read as unsigned so that one above 127 formats as two hex digits and not as a
  // negative number. A space becomes %20, and a two-byte UTF-8 letter becomes two escapes such as
  // %C3%A9.
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace quorvane::cloud
