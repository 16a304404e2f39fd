/*
 * Passes each line through mask_secrets first, so print_line receives only masked text.
 */
#include "cloud/diagnostics.hpp"

#include "support/log_line.hpp"

#include "support/secret_mask.hpp"

namespace quorvane::cloud {

void diagnostic_line(std::string_view line) {
  print_line(mask_secrets(line));
}

}  // namespace quorvane::cloud
