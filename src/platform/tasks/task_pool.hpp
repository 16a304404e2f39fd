#pragma once
// The asynchronous task runtime: a fixed pool of worker threads that runs the
// asynchronous commands, one task per call, in the order they were queued.
//
// A task that fans out (uploads, deletions) must not queue its items in the
// same pool and wait for them: with every worker busy waiting, the items
// behind them would never run. Fan-outs use `run_bounded` (fan_out.hpp), which
// runs the items on threads of its own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::tasks {

using Task = std::move_only_function<void()>;

class TaskPool {
 public:
  // Starts `worker_count` threads (at least one).
  explicit TaskPool(std::size_t worker_count);
  // Runs every task already queued, then joins the workers.
  ~TaskPool();

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; it runs on some worker soon. Callable from any thread, also
  // from a task. Nobody waits for it: a task reports its outcome itself.
  void spawn(Task task);

  std::size_t worker_count() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The smallest number of workers of the shared pool: enough that a few slow
// commands (a login waiting for the browser, a deployment) leave room for the
// quick ones.
inline constexpr std::size_t minimum_shared_workers = 8;

// The shared pool's size: max(minimum_shared_workers, the cores this process
// may run on), read from its affinity so that `taskset` is honoured.
std::size_t shared_worker_count();

// The program's shared pool, started on first use with shared_worker_count()
// workers.
TaskPool& shared_pool();

}  // namespace quorvane::tasks
