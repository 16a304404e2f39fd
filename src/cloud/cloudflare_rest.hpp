#pragma once
// The Cloudflare REST conventions: the v4 base address (a test seam), one new
// client per operation with no time-out, the bearer token as the only header,
// and statuses shown as "403 Forbidden".

#include <expected>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"

namespace quorvane::cloud {

// "{code} {reason}", or "{code} <unknown status code>" for a code without a
// standard phrase.
std::string status_text(long status);

bool is_success_status(long status);

// GET of the REST base address followed by `path_and_query` with the bearer
// token, on a new client without time-out.
std::expected<http::HttpResponse, http::HttpFailure> cloudflare_get(std::string_view path_and_query,
                                                                    std::string_view token);

// Form-encoding of one query value (RFC 3986 unreserved characters kept).
std::string form_encode(std::string_view value);

}  // namespace quorvane::cloud
