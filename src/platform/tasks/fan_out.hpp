#pragma once
// Fan-outs: run many independent items with at most `permits` of them at once.
//
// The items run on threads started for this one run, never on the shared task
// pool, so a task of the pool may wait for its fan-out without waiting on work
// queued behind it. The calling thread waits until every item has finished.

#include <atomic>
#include <cstddef>
#include <functional>
#include <semaphore>
#include <thread>
#include <vector>

namespace quorvane::tasks {

// Permits of one fan-out run of uploads or deletions.
inline constexpr std::size_t fan_out_permits = 5;

// Calls `item(index)` for every index below `count`, at most `permits` at once,
// and returns when all have returned. Items may finish in any order; each
// reports its own outcome (through captured state guarded by the caller).
void run_bounded(std::size_t count, std::size_t permits,
                 const std::function<void(std::size_t index)>& item);

// A counting semaphore for callers that bound work they start themselves.
// Take a permit with `Permit permit(semaphore);` and it is given back when
// the permit goes out of scope.
class CountingSemaphore {
 public:
  explicit CountingSemaphore(std::ptrdiff_t permits) : semaphore_(permits) {}

  class Permit {
   public:
    explicit Permit(CountingSemaphore& owner) : owner_(owner) { owner_.semaphore_.acquire(); }
    ~Permit() { owner_.semaphore_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    CountingSemaphore& owner_;
  };

 private:
  std::counting_semaphore<> semaphore_;
};

}  // namespace quorvane::tasks
