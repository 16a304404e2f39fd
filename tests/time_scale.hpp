#pragma once
// How much longer the harness's waits are on a loaded machine: every wait of
// the tests' harnesses (an answer, a child, a server's start) is its idle-machine
// length times this factor. QUORVANE_TEST_TIME_SCALE sets it (scripts/test sets
// it from the machine); unset, it is the load per usable core, rounded up,
// between 1 and 8. The same rule is in tests/time_scale.mjs and scripts/test.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace quorvane::testing {

inline int time_scale_from_machine() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1;
  return std::clamp(static_cast<int>(std::ceil(load / cores)), 1, 8);
}

inline int time_scale() {
  static const int scale = [] {
    if (const char* value = std::getenv("QUORVANE_TEST_TIME_SCALE")) {
      const int given = std::atoi(value);
      if (given >= 1) return given;
    }
    return time_scale_from_machine();
  }();
  return scale;
}

template <class Duration>
Duration scaled(Duration wait) {
  return wait * time_scale();
}

}  // namespace quorvane::testing
