#pragma once
// Diagnostic lines of the Cloudflare commands: standard output, one line per
// call. Every known secret in a line is hidden (support/secret_mask.hpp), so a
// response body echoing a request cannot print a token.

#include <string_view>

namespace quorvane::cloud {

void diagnostic_line(std::string_view line);

}  // namespace quorvane::cloud
