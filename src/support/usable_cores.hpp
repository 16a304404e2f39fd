#pragma once
// How many cores parallel work may use.

namespace quorvane {

// The cores this process may run on (its CPU affinity, so that `taskset` and
// container limits are honoured), at least 1. hardware_concurrency counts the
// machine's cores instead, and threads beyond the allowed ones only queue.
unsigned usable_cores();

}  // namespace quorvane
