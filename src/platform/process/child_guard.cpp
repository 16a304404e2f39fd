#include "platform/process/child_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "support/error_texts.hpp"

namespace quorvane::process {

Result<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

namespace {

// The parent-death signal comes with the death of the thread that forked, so
// every guard is forked by one thread that lives as long as the program.
constexpr int death_signal = SIGUSR1;
constexpr int failed_start_status = 127;
constexpr std::array<int, 5> forwarded_signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, death_signal};

std::vector<char*> pointer_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// After a fork only async-signal-safe calls are made: another thread may have
// held any lock at the moment of the fork.
[[noreturn]] void report_and_exit(int report, int error) {
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(failed_start_status);
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Closes every descriptor from `first` on except `kept`.
void close_from(unsigned first, unsigned kept) {
  if (kept > first) ::close_range(first, kept - 1, 0);
  ::close_range(std::max(first, kept + 1), ~0U, 0);
}

[[noreturn]] void run_child_program(const ChildPlan& plan, char* const* argv, char* const* envp,
                                    pid_t guard, int report) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(failed_start_status);
  for (const int signal_number : forwarded_signals) set_default_action(signal_number);
  set_default_action(SIGCHLD);
  set_default_action(SIGPIPE);
  if (plan.working_folder && ::chdir(plan.working_folder->c_str()) != 0)
    report_and_exit(report, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program_path.c_str(), argv, envp);
  report_and_exit(report, errno);
}

// Ends the guard as the child ended, so that the waiting caller sees the
// child's own exit code or signal.
[[noreturn]] void exit_like(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const struct rlimit no_core { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &no_core);
    set_default_action(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : failed_start_status);
}

[[noreturn]] void run_guard(const ChildPlan& plan, char* const* argv, char* const* envp,
                            pid_t program, int report) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (const int signal_number : forwarded_signals) sigaddset(&waited, signal_number);
  ::sigprocmask(SIG_SETMASK, &waited, nullptr);
  // The program's handlers are not ours: waited-for signals are only collected.
  set_default_action(SIGCHLD);
  for (const int signal_number : forwarded_signals) set_default_action(signal_number);
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, death_signal);
  // The program may have ended before the parent-death signal was set.
  if (::getppid() != program) ::_exit(failed_start_status);
  for (int target = 0; target < 3; ++target) {
    if (plan.standard[target] >= 0 && ::dup2(plan.standard[target], target) < 0)
      report_and_exit(report, errno);
  }
  // None of the program's other descriptors: a pipe of another child kept
  // open here would never reach its end.
  close_from(3, static_cast<unsigned>(report));
  const pid_t guard = ::getpid();
  const pid_t child = ::_Fork();
  if (child < 0) report_and_exit(report, errno);
  if (child == 0) run_child_program(plan, argv, envp, guard, report);
  ::close(report);
  for (int target = 0; target < 3; ++target) ::close(target);
  for (;;) {
    siginfo_t info{};
    const int received = ::sigwaitinfo(&waited, &info);
    if (received < 0) continue;
    if (received == SIGCHLD) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) exit_like(status);
      continue;
    }
    // The death of a thread of the program also sends the signal; only the
    // death of the program gives the guard a new parent.
    if (::getppid() != program) {
      ::kill(0, SIGKILL);
      ::_exit(failed_start_status);
    }
    if (received != death_signal) ::kill(child, received);
  }
}

// The thread every guard is forked from; it is never joined and never ends.
class SpawnThread {
 public:
  static SpawnThread& instance() {
    static SpawnThread* thread = new SpawnThread();
    return *thread;
  }

  Result<pid_t> run(std::function<Result<pid_t>()> work) {
    std::packaged_task<Result<pid_t>()> task(std::move(work));
    auto answer = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return answer.get();
  }

 private:
  SpawnThread() {
    std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    for (;;) {
      std::packaged_task<Result<pid_t>()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Result<pid_t>()>> tasks_;
};

}  // namespace

Result<pid_t> spawn_guarded(ChildPlan plan) {
  auto argv = pointer_array(plan.argument_texts);
  auto envp = pointer_array(plan.environment_texts);
  return SpawnThread::instance().run([&]() -> Result<pid_t> {
    QV_TRY_ASSIGN(Pipe report, make_pipe());
    const pid_t program = ::getpid();
    const pid_t guard = ::fork();
    if (guard < 0) return fail(last_os_error_text());
    if (guard == 0) run_guard(plan, argv.data(), envp.data(), program, report.write_end.get());
    report.write_end.reset();
    int error = 0;
    ssize_t count;
    do {
      count = ::read(report.read_end.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(sizeof error)) return guard;
    while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(error));
  });
}

}  // namespace quorvane::process
