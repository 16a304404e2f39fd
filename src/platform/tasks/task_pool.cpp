#include "platform/tasks/task_pool.hpp"

#include <algorithm>
#include <utility>

#include "support/usable_cores.hpp"

namespace quorvane::tasks {
namespace {

// The pool the calling thread works for, if any.
thread_local TaskPool* current_pool = nullptr;

}  // namespace

TaskPool::TaskPool(std::size_t worker_count)
    : worker_count_(std::max<std::size_t>(worker_count, 1)) {
  std::lock_guard lock(mutex_);
  for (std::size_t index = 0; index < worker_count_; ++index) start_worker();
}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return running_ == 0; });
}

void TaskPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::start_worker() {
  ++running_;
  std::thread([this] {
    current_pool = this;
    work();
  }).detach();
}

void TaskPool::begin_outside_wait() {
  std::lock_guard lock(mutex_);
  start_worker();
}

void TaskPool::end_outside_wait() {
  {
    std::lock_guard lock(mutex_);
    ++surplus_;
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || surplus_ > 0 || !queue_.empty(); });
      // Queued tasks still run while stopping: each holds a call that must be answered.
      const bool retiring = surplus_ > 0 || queue_.empty();
      if (retiring) {
        if (surplus_ > 0) --surplus_;
        // Told under the lock: the pool may be gone as soon as it is released.
        if (--running_ == 0) ended_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

OutsideWait::OutsideWait() : pool_(current_pool) {
  if (pool_ != nullptr) pool_->begin_outside_wait();
}

OutsideWait::~OutsideWait() {
  if (pool_ != nullptr) pool_->end_outside_wait();
}

std::size_t shared_worker_count() {
  return std::max<std::size_t>(minimum_shared_workers, usable_cores());
}

TaskPool& shared_pool() {
  static TaskPool pool(shared_worker_count());
  return pool;
}

}  // namespace quorvane::tasks
