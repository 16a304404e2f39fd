#pragma once
// How error texts show an HTTP status: "404 Not Found", or the code and
// "<unknown status code>" when it has no standard phrase.

#include <string>

namespace quorvane::system {

std::string status_text(long status);

inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace quorvane::system
