/*
 * Prints each line and tells the listener before moving it into the list.
 */
#include "articles/progress_log.hpp"

#include <cstdio>

namespace quorvane::articles {

void ProgressLog::log(std::string line) {
  print_line(line);
  if (listener_) listener_(line);
  lines_.push_back(std::move(line));
}

}  // namespace quorvane::articles
