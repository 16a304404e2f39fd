#include "cloud/login_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/error_texts.hpp"

extern char** environ;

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

std::vector<std::string> child_environment(const process::ChildCommand& command) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& name : command.unset_environment) variables.erase(name);
  for (const auto& [name, value] : command.environment) variables[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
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

  std::vector<std::string> arguments{command.program};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(command);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // Its own process group, so that ending it also ends the node process npx starts.
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  int error = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(os_error_text(error));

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
