#include "cloud/login_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvane::cloud {
namespace {

struct LoginSlot {
  std::mutex lock;
  std::condition_variable ended;
  std::optional<pid_t> child;
};

LoginSlot& login_slot() {
  static LoginSlot slot;
  return slot;
}

// Waits for the child to exit without collecting it, so its id cannot be reused
// while the slot still names it; then clears the slot and collects it.
void reap(pid_t child) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  auto& slot = login_slot();
  {
    std::lock_guard guard(slot.lock);
    if (slot.child == child) slot.child.reset();
  }
  slot.ended.notify_all();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Ends the earlier login's process group: politely first, then for sure.
void end_earlier_login(std::unique_lock<std::mutex>& guard) {
  auto& slot = login_slot();
  if (!slot.child) return;
  const pid_t earlier = *slot.child;
  ::kill(-earlier, SIGTERM);
  if (slot.ended.wait_for(guard, std::chrono::seconds(3), [&] { return slot.child != earlier; })) {
    return;
  }
  ::kill(-earlier, SIGKILL);
  slot.ended.wait_for(guard, std::chrono::seconds(3), [&] { return slot.child != earlier; });
}

}  // namespace

Status start_login_process(const process::ChildCommand& command) {
  auto& slot = login_slot();
  std::unique_lock guard(slot.lock);
  end_earlier_login(guard);

  // Its own process group, so that ending it also ends the node process npx starts.
  QV_TRY_ASSIGN(const pid_t child, process::start_child(command));
  slot.child = child;
  std::thread(reap, child).detach();
  return {};
}

std::optional<pid_t> running_login_process() {
  auto& slot = login_slot();
  std::lock_guard guard(slot.lock);
  return slot.child;
}

}  // namespace quorvane::cloud
