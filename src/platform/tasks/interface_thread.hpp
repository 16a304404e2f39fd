#pragma once
// The hand-over from a worker thread to the interface thread. Every window,
// web-view and dialog call happens on the interface thread; a task that needs
// one (the open-file dialog, a new window) runs that part there and waits.

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/application/application.hpp"

namespace quorvane::tasks {

// Runs `work` on the interface thread and answers its result, waiting for it.
// Call it only from a worker thread: on the interface thread itself it would
// wait for work that cannot start until it returns.
template <class Work>
auto run_on_interface_thread_and_wait(ApplicationHandle& application, Work work)
    -> std::invoke_result_t<Work&> {
  using Value = std::invoke_result_t<Work&>;
  std::packaged_task<Value()> task(std::move(work));
  std::future<Value> answer = task.get_future();
  // std::function needs a copyable callable; the packaged task lives in a shared slot.
  auto slot = std::make_shared<std::packaged_task<Value()>>(std::move(task));
  application.run_on_interface_thread([slot] { (*slot)(); });
  return answer.get();
}

}  // namespace quorvane::tasks
