#pragma once
// How much longer the harness's waits are on a loaded machine: every wait of
// the tests' harnesses (an answer, a child, a server's start) is its idle-machine
// length times this factor, read when the wait starts, so that a load that
// comes while the tests run stretches the waits that start after it. The
// factor is the load per usable core, rounded up, between 1 and 8; the load is
// the one-minute average, or the threads runnable at this moment when they are
// more (the average trails a load that has just come by a minute).
// QUORVANE_TEST_TIME_SCALE, when given, is the least factor. The same rule is
// in tests/time_scale.mjs and tests/load_deadline.sh.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvane::testing {

inline double load_now() {
  double average = 0;
  std::string threads;  // "runnable/all"
  std::ifstream loadavg("/proc/loadavg");
  double skipped = 0;
  loadavg >> average >> skipped >> skipped >> threads;
  return std::max(average, std::atof(threads.c_str()));
}

inline int time_scale_from_machine() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1;
  return std::clamp(static_cast<int>(std::ceil(load_now() / cores)), 1, 8);
}

inline int time_scale() {
  int least = 1;
  if (const char* value = std::getenv("QUORVANE_TEST_TIME_SCALE"))
    least = std::max(1, std::atoi(value));
  return std::max(least, time_scale_from_machine());
}

template <class Duration>
Duration scaled(Duration wait) {
  return wait * time_scale();
}

}  // namespace quorvane::testing
