#include "platform/tasks/task_pool.hpp"

#include <algorithm>
#include <utility>

#include "support/usable_cores.hpp"

namespace quorvane::tasks {

TaskPool::TaskPool(std::size_t worker_count) {
  worker_count = std::max<std::size_t>(worker_count, 1);
  workers_.reserve(worker_count);
  for (std::size_t index = 0; index < worker_count; ++index) {
    workers_.emplace_back([this] { work(); });
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Queued tasks still run while stopping: each holds a call that must be answered.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

std::size_t shared_worker_count() {
  return std::max<std::size_t>(minimum_shared_workers, usable_cores());
}

TaskPool& shared_pool() {
  static TaskPool pool(shared_worker_count());
  return pool;
}

}  // namespace quorvane::tasks
