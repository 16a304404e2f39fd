#pragma once
// The asynchronous task runtime: a fixed pool of worker threads that runs the
// asynchronous commands, one task per call, in the order they were queued.
//
// A task that waits on a child process marks the wait (OutsideWait below), and
// the pool stands in for it with another worker while it waits.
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

  // The workers it keeps, not counting those that stand in for waiting ones.
  std::size_t worker_count() const { return worker_count_; }

 private:
  friend class OutsideWait;

  void start_worker();  // with the lock held
  void begin_outside_wait();
  void end_outside_wait();
  void work();

  const std::size_t worker_count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::size_t running_ = 0;  // live worker threads
  std::size_t surplus_ = 0;  // workers to retire, their stand-in's wait over
};

// Marks the calling thread, for the scope's length, as waiting on something
// outside the program that may take minutes or never end (a child process).
// A worker of a pool that waits so gets a stand-in worker for that time, so
// that the pool's other tasks (saves, listings) never wait behind it. On any
// other thread it does nothing.
class OutsideWait {
 public:
  OutsideWait();
  ~OutsideWait();
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;

 private:
  TaskPool* pool_;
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
