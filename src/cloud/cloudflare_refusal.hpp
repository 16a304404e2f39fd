#pragma once
// How the program reads and tells a Cloudflare REST answer that is not a
// success: the error codes of its envelope, the wait it asks for, and the one
// sentence a person reads. The raw body never reaches that sentence: it goes
// to the diagnostic log, where a report can quote it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"

namespace quorvane::cloud {

struct CloudflareError {
  long code = 0;  // 0 when the entry carries none
  std::string message;
};

// The `errors` of a Cloudflare envelope; none for a body that is not one.
std::vector<CloudflareError> cloudflare_errors(std::string_view body);

// Whether any entry of the body's `errors` carries `code`.
bool has_error_code(std::string_view body, long code);

// The wait a 429 answer asks for in its `retry-after` header (whole seconds);
// none when the answer is not 429 or the header is absent or not a number.
std::optional<std::chrono::seconds> retry_after(const http::HttpResponse& response);

// The sentence for an answer outside 200 to 299, for example
// "Cloudflare answered 403 Forbidden: Authentication error (code 10000)"; a
// 429 says that Cloudflare limits the account's requests and when to try
// again. Does not fail.
std::string refusal_text(const http::HttpResponse& response);

// Writes the method, the path and the raw answer of a refused call to the
// diagnostic log (secrets masked).
void log_refusal(std::string_view method, std::string_view path,
                 const http::HttpResponse& response);

}  // namespace quorvane::cloud
