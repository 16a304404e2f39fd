#include "articles/progress_log.hpp"

#include <cstdio>

namespace quorvane::articles {

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ProgressLog::log(std::string line) {
  print_line(line);
  if (listener_) listener_(line);
  lines_.push_back(std::move(line));
}

}  // namespace quorvane::articles
