/*
 * Builds the whole line, line feed included, before taking the lock, so threads wait only for the
 * write and flush.
 */
#include "support/log_line.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace quorvane {

void print_line(std::string_view line) {
  static std::mutex lock;
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::lock_guard guard(lock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quorvane
