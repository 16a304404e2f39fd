#include "cloud/diagnostics.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "support/secret_mask.hpp"

namespace quorvane::cloud {

void diagnostic_line(std::string_view line) {
  // One write per line, so lines of commands running together do not interleave.
  static std::mutex lock;
  std::string text = mask_secrets(line);
  text.push_back('\n');
  std::lock_guard guard(lock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quorvane::cloud
