#include "support/large_blocks.hpp"

#include <malloc.h>

namespace quorvane {

void return_large_blocks_when_freed() {
  constexpr int threshold = 1 << 20;
  // Setting it also ends glibc's sliding threshold.
  mallopt(M_MMAP_THRESHOLD, threshold);
}

}  // namespace quorvane
