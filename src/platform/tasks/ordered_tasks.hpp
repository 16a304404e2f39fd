#pragma once
// Tasks that must take effect in the order they were queued: those of one key
// run one after another, in queue order, on a pool; tasks of different keys run
// side by side. Two saves of one article sent back to back would otherwise race
// on two workers, and the later, smaller one could be overtaken by the earlier.
//
// Not a pool of its own: each key's chain occupies at most one worker of the
// pool it was given, and holds none while it has nothing to run.

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/tasks/task_pool.hpp"

namespace quorvane::tasks {

class OrderedTasks {
 public:
  explicit OrderedTasks(TaskPool& pool) : pool_(pool) {}

  // Queues `task` behind every task of `key` queued before it. Callable from
  // any thread, also from a task.
  void spawn(const std::string& key, Task task);

 private:
  void run_chain(const std::string& key);

  TaskPool& pool_;
  std::mutex mutex_;
  // A key is present while its chain runs; its deque holds the tasks waiting.
  std::map<std::string, std::deque<Task>> waiting_;
};

// The ordered chains on the shared pool.
OrderedTasks& shared_ordered_tasks();

}  // namespace quorvane::tasks
