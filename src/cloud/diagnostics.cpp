#include "cloud/diagnostics.hpp"

#include "support/log_line.hpp"

namespace quorvane::cloud {

void diagnostic_line(std::string_view line) {
  print_line(line);
}

}  // namespace quorvane::cloud
