#include "platform/tasks/ordered_tasks.hpp"

#include <utility>

namespace quorvane::tasks {

void OrderedTasks::spawn(const std::string& key, Task task) {
  {
    std::lock_guard lock(mutex_);
    auto [entry, started] = waiting_.try_emplace(key);
    entry->second.push_back(std::move(task));
    if (!started) return;  // the running chain picks it up
  }
  pool_.spawn([this, key] { run_chain(key); });
}

void OrderedTasks::run_chain(const std::string& key) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      auto entry = waiting_.find(key);
      if (entry->second.empty()) {
        waiting_.erase(entry);
        return;
      }
      task = std::move(entry->second.front());
      entry->second.pop_front();
    }
    task();
  }
}

// Never destroyed: statics go in the reverse order of their making, so an
// ordinary static would go before the pool it was made with, while the pool's
// workers, joined only when the pool goes, may still be finishing a chain in it.
OrderedTasks& shared_ordered_tasks() {
  static OrderedTasks& ordered = *new OrderedTasks(shared_pool());
  return ordered;
}

}  // namespace quorvane::tasks
