#pragma once
// Diagnostic lines of the Cloudflare commands: standard output, one line per
// call. They never carry a secret (tokens only in their masked form).

#include <string_view>

namespace quorvane::cloud {

void diagnostic_line(std::string_view line);

}  // namespace quorvane::cloud
