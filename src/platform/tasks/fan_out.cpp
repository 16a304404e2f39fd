#include "platform/tasks/fan_out.hpp"

#include <algorithm>

namespace quorvane::tasks {

void run_bounded(std::size_t count, std::size_t permits,
                 const std::function<void(std::size_t index)>& item) {
  if (count == 0) return;
  // Each runner holds one permit for its whole life and takes the next index
  // when its item is done: the same bound as a semaphore taken per item,
  // without a thread per item.
  std::atomic<std::size_t> next{0};
  auto runner = [&] {
    for (std::size_t index = next++; index < count; index = next++) item(index);
  };
  const std::size_t runner_count = std::clamp<std::size_t>(permits, 1, count);
  std::vector<std::jthread> runners;
  runners.reserve(runner_count - 1);
  for (std::size_t started = 1; started < runner_count; ++started) runners.emplace_back(runner);
  // The calling thread is one of the runners instead of idling until the others end.
  runner();
}

}  // namespace quorvane::tasks
