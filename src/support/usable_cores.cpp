/*
 * Counts the cores in the calling thread's affinity mask, or the hardware's when the mask cannot
 * be read.
 */
#include "support/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorvane {

unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quorvane
