#pragma once

#include <chrono>
#include <cstdint>

namespace quorvane {

// The current time as Unix seconds, as rows and names record it.
inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quorvane
