#include "platform/process/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/process/tool_places.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

extern char** environ;

namespace quorvane::process {
namespace {

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

Result<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The parent's environment with the command's removals and overrides applied.
std::vector<std::string> child_environment(const ChildCommand& command) {
  auto overridden = [&](std::string_view name) {
    for (const auto& removed : command.unset_environment) {
      if (removed == name) return true;
    }
    for (const auto& [key, value] : command.environment) {
      if (key == name) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!overridden(variable_name(text))) entries.emplace_back(text);
  }
  for (const auto& [key, value] : command.environment) {
    bool removed = false;
    for (const auto& name : command.unset_environment) removed = removed || name == key;
    if (removed) continue;
    // A later override of the same name wins.
    std::erase_if(entries, [&](const std::string& e) { return variable_name(e) == key; });
    entries.push_back(key + "=" + value);
  }
  return entries;
}

std::vector<char*> pointer_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<std::string_view> path_override(const ChildCommand& command) {
  std::optional<std::string_view> path;
  for (const auto& [key, value] : command.environment) {
    if (key == "PATH") path = value;
  }
  return path;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// When the command sets its own PATH the program is looked up on that PATH,
// as the child would; otherwise on the PATH it inherits.
Result<std::string> resolve_on_path(const std::string& program, std::string_view search_path) {
  int error = ENOENT;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string folder(search_path.substr(start, end - start));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    start = end + 1;
  }
  return fail(os_error_text(error));
}

void set_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writes without letting a child that closed its input raise SIGPIPE in this
// process: the signal is blocked on this thread and a pending one consumed.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
    timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return written;
}

// Reads what is there; false when the pipe reached its end or failed.
bool drain(int fd, std::string& into) {
  std::array<char, 65536> buffer;
  ssize_t count;
  do {
    count = ::read(fd, buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    into.append(buffer.data(), static_cast<std::size_t>(count));
    return true;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return false;
}

using Clock = std::chrono::steady_clock;

// Ends a child that has printed nothing for too long: its whole process group
// is asked to end, and after a grace period made to.
class SilenceWatch {
 public:
  SilenceWatch(pid_t group, std::optional<std::chrono::milliseconds> limit)
      : group_(group), limit_(limit), last_heard_(Clock::now()) {}

  void heard() {
    if (!asked_at_) last_heard_ = Clock::now();
  }

  // The poll time-out in milliseconds: -1 when there is no limit.
  int poll_timeout() const {
    if (!limit_) return -1;
    const auto until = asked_at_ ? *asked_at_ + grace : last_heard_ + *limit_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
  }

  // Signals the group when its time is up; true once it has been told to end.
  bool check(ChildOutcome& outcome) {
    if (!limit_) return false;
    const auto now = Clock::now();
    if (!asked_at_ && now - last_heard_ >= *limit_) {
      ::kill(-group_, SIGTERM);
      asked_at_ = now;
      outcome.ended_for_silence = true;
    } else if (asked_at_ && !killed_ && now - *asked_at_ >= grace) {
      ::kill(-group_, SIGKILL);
      killed_ = true;
    }
    return asked_at_.has_value();
  }

 private:
  static constexpr std::chrono::seconds grace{3};
  pid_t group_;
  std::optional<std::chrono::milliseconds> limit_;
  Clock::time_point last_heard_;
  std::optional<Clock::time_point> asked_at_;
  bool killed_ = false;
};

// Feeds standard input and collects both outputs until the child has closed
// its outputs.
void exchange(FileDescriptor& input, std::string_view feed, FileDescriptor& output,
              FileDescriptor& error, ChildOutcome& outcome, SilenceWatch& silence,
              const std::function<void(std::string_view)>& on_output) {
  std::size_t fed = 0;
  if (input.is_open() && feed.empty()) input.reset();
  while (output.is_open() || error.is_open() || input.is_open()) {
    // A child told to end for its silence gets no more input.
    if (silence.check(outcome)) input.reset();
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    auto watch = [&](FileDescriptor& descriptor, short events) {
      if (descriptor.is_open()) watched[count++] = pollfd{descriptor.get(), events, 0};
    };
    watch(output, POLLIN);
    watch(error, POLLIN);
    watch(input, POLLOUT);
    if (count == 0) break;
    int ready = ::poll(watched.data(), count, silence.poll_timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t index = 0; index < count; ++index) {
      const pollfd& entry = watched[index];
      if (entry.revents == 0) continue;
      if (entry.fd == output.get()) {
        const std::size_t before = outcome.standard_output.size();
        if (!drain(entry.fd, outcome.standard_output)) output.reset();
        if (outcome.standard_output.size() > before) {
          silence.heard();
          if (on_output) on_output(std::string_view(outcome.standard_output).substr(before));
        }
      } else if (entry.fd == error.get()) {
        const std::size_t before = outcome.standard_error.size();
        if (!drain(entry.fd, outcome.standard_error)) error.reset();
        if (outcome.standard_error.size() > before) silence.heard();
      } else if (entry.fd == input.get()) {
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) {
          input.reset();
          continue;
        }
        ssize_t written = write_without_sigpipe(entry.fd, feed.data() + fed, feed.size() - fed);
        if (written > 0) fed += static_cast<std::size_t>(written);
        if ((written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || fed == feed.size()) {
          input.reset();  // end of input for the child
        }
      }
    }
  }
}

// Waits for the child even when collecting its output ends early, so that no
// child is ever left unreaped.
class Reaper {
 public:
  explicit Reaper(pid_t child) : child_(child) {}
  ~Reaper() {
    if (child_ > 0) wait();
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  int wait() {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    return status;
  }

 private:
  pid_t child_;
};

void record_status(int status, ChildOutcome& outcome) {
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

std::string_view signal_name(int number) {
  switch (number) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    case SIGSTKFLT:
      return "SIGSTKFLT";
    case SIGCHLD:
      return "SIGCHLD";
    case SIGCONT:
      return "SIGCONT";
    case SIGSTOP:
      return "SIGSTOP";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGURG:
      return "SIGURG";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGIO:
      return "SIGIO";
    case SIGPWR:
      return "SIGPWR";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "";
  }
}

}  // namespace

bool ChildOutcome::succeeded() const {
  return exit_code == 0;
}

std::string ChildOutcome::status_display() const {
  if (exit_code) return fmt::format("exit status: {}", *exit_code);
  if (signal) {
    auto name = signal_name(*signal);
    if (name.empty()) return fmt::format("signal: {}", *signal);
    return fmt::format("signal: {} ({})", *signal, name);
  }
  return "unknown status";
}

std::string ChildOutcome::status_debug() const {
  if (exit_code) return fmt::format("ExitStatus(ExitStatus({}))", *exit_code);
  if (signal) return fmt::format("ExitStatus(ExitStatus(signal: {}))", *signal);
  return "ExitStatus(unknown)";
}

namespace {

// Every child runs under a guard: a copy of this process (no exec, only system
// calls) that leads the child's process group and waits for the child. When
// this program ends in any way, SIGKILL included, the kernel tells the guard
// (its parent-death signal), and the guard ends the whole group, so that what
// the child started in turn (npx starts node, node starts more) ends with it.
// The parent-death signal comes with the death of the thread that forked, so
// every guard is forked by one thread that lives as long as the program.
constexpr int death_signal = SIGUSR1;
constexpr int failed_start_status = 127;
constexpr std::array<int, 5> forwarded_signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, death_signal};

// Everything the guard and the child need, made before the fork.
struct ChildPlan {
  std::string program_path;
  std::vector<std::string> argument_texts;
  std::vector<std::string> environment_texts;
  std::optional<std::string> working_folder;
  // Descriptors that become the child's 0, 1 and 2; -1 keeps the program's.
  std::array<int, 3> standard{-1, -1, -1};
};

Result<ChildPlan> plan_child(const ChildCommand& command) {
  if (command.program.empty()) return fail(os_error_text(ENOENT));
  ChildPlan plan;
  plan.program_path = command.program;
  // The program is looked up on the PATH the child gets, as its shell would.
  bool unset_path = false;
  for (const auto& name : command.unset_environment) unset_path = unset_path || name == "PATH";
  if (command.program.find('/') == std::string::npos) {
    std::string search_path = "/usr/bin:/bin";
    if (auto path = path_override(command)) {
      search_path = std::string(*path);
    } else if (const char* inherited = std::getenv("PATH"); inherited && !unset_path) {
      search_path = inherited;
    }
    QV_TRY_ASSIGN(plan.program_path, resolve_on_path(command.program, search_path));
  }
  plan.argument_texts.push_back(command.program);
  plan.argument_texts.insert(plan.argument_texts.end(), command.arguments.begin(),
                             command.arguments.end());
  plan.environment_texts = child_environment(command);
  if (command.working_folder) plan.working_folder = command.working_folder->string();
  return plan;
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

// Starts the guard and, under it, the child; answers the guard's process id,
// which is also the group's. Fails with the text of the error that kept the
// child from starting (a missing program, a missing working folder).
Result<pid_t> spawn(ChildPlan plan) {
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

}  // namespace

Result<pid_t> start_child(const ChildCommand& command) {
  // The program's own standard streams; nothing else of ours.
  QV_TRY_ASSIGN(ChildPlan plan, plan_child(command));
  return spawn(std::move(plan));
}

Result<ChildOutcome> run_child(const ChildCommand& command) {
  QV_TRY_ASSIGN(ChildPlan plan, plan_child(command));
  QV_TRY_ASSIGN(Pipe output, make_pipe());
  QV_TRY_ASSIGN(Pipe error, make_pipe());
  Pipe input;
  if (command.standard_input) {
    QV_TRY_ASSIGN(input, make_pipe());
    set_non_blocking(input.write_end.get());
  } else {
    input.read_end = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input.read_end.is_open()) return fail(last_os_error_text());
  }
  plan.standard = {input.read_end.get(), output.write_end.get(), error.write_end.get()};

  QV_TRY_ASSIGN(const pid_t child, spawn(std::move(plan)));

  // The child holds its own copies; ours would keep the pipes from ending.
  input.read_end.reset();
  output.write_end.reset();
  error.write_end.reset();

  Reaper reaper(child);
  // Declared after the reaper, so that on any early exit our pipe ends close
  // before the wait and the child cannot block on a full pipe.
  FileDescriptor child_input = std::move(input.write_end);
  FileDescriptor child_output = std::move(output.read_end);
  FileDescriptor child_error = std::move(error.read_end);
  ChildOutcome outcome;
  std::string_view feed = command.standard_input ? std::string_view(*command.standard_input) : "";
  SilenceWatch silence(child, command.silence_limit);
  exchange(child_input, feed, child_output, child_error, outcome, silence,
           command.on_standard_output);
  child_input.reset();
  child_output.reset();
  child_error.reset();
  record_status(reaper.wait(), outcome);
  return outcome;
}

namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

std::optional<std::string> configured(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The npm prefix installed beside the program (<prefix>/bin/quorvane and
// <prefix>/lib/quorvane/npx-prefix), found through the running executable so
// that an installed program never depends on the folder it was built in.
std::optional<std::filesystem::path> installed_tools_prefix() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path prefix =
      executable.parent_path().parent_path() / "lib" / "quorvane" / "npx-prefix";
  if (!is_folder(prefix / "lib" / "node_modules" / "wrangler")) return std::nullopt;
  return prefix;
}

// Where the pinned wrangler lives: QUORVANE_NPX_PREFIX when set, else the
// prefix installed beside the program, else (in a build for tests) the one
// the build made.
std::string npx_prefix() {
  if (auto prefix = configured("QUORVANE_NPX_PREFIX")) return *prefix;
  if (auto installed = installed_tools_prefix()) return installed->string();
#ifdef QUORVANE_NPX_PREFIX
  const std::filesystem::path built(QUORVANE_NPX_PREFIX);
  if (is_folder(built / "lib" / "node_modules")) return built.string();
#endif
  return {};
}

// The folder put first on the child's PATH: QUORVANE_NODE_BIN when set, else
// the installed prefix's bin/, else (in a build for tests) the source tree's
// node_modules/.bin.
std::string node_bin_folder() {
  if (auto folder = configured("QUORVANE_NODE_BIN")) return *folder;
  if (auto installed = installed_tools_prefix()) return (*installed / "bin").string();
#ifdef QUORVANE_SOURCE_DIR
  const std::filesystem::path pinned =
      std::filesystem::path(QUORVANE_SOURCE_DIR) / "ui" / "node_modules" / ".bin";
  if (is_folder(pinned)) return pinned.string();
#endif
  return {};
}

// Loaded into wrangler's node processes so that its log lines are written at
// once rather than one queued round trip each (see the file itself); found in
// the same prefix as the wrangler it serves.
std::optional<std::filesystem::path> wrangler_log_preload(const std::string& prefix) {
  if (prefix.empty()) return std::nullopt;
  std::filesystem::path file = std::filesystem::path(prefix) / "lib" / "wrangler-log-writes.cjs";
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) return std::nullopt;
  return file;
}

// The user's own node options, then the preload, its path quoted the way node
// reads NODE_OPTIONS (double quotes, a backslash before " and \).
std::string node_options_with(const std::filesystem::path& preload) {
  std::string quoted = "\"";
  for (const char c : preload.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string options = "--require " + quoted;
  if (auto inherited = configured("NODE_OPTIONS")) options = *inherited + " " + options;
  return options;
}

constexpr std::string_view log_path_variable = "WRANGLER_LOG_PATH";

// The folder the child starts in and where it writes; the user's working
// folder is never one of them. Logs beyond a few recent runs are removed.
void place_tool_run(ChildCommand& command, ToolLog log) {
  auto& environment = command.environment;
  auto places = tool_places();
  if (!places) {
    command.working_folder = "/";
    environment.emplace_back("QUORVANE_WRANGLER_LOG", "none");
    return;
  }
  command.working_folder = places->working_folder;
  prune_tool_logs(places->log_folder);
  environment.emplace_back(log_path_variable, next_tool_log(places->log_folder).string());
  if (log == ToolLog::none) environment.emplace_back("QUORVANE_WRANGLER_LOG", "none");
  environment.emplace_back("npm_config_cache", places->npm_cache.string());
  environment.emplace_back("npm_config_logs_dir", (places->npm_cache / "_logs").string());
}

}  // namespace

std::optional<std::filesystem::path> tool_log_of(const ChildCommand& command) {
  for (const auto& [name, value] : command.environment) {
    if (name == log_path_variable) return std::filesystem::path(value);
  }
  return std::nullopt;
}

ChildCommand wrangler_command(std::vector<std::string> arguments, std::string_view account_id,
                              ToolLog log) {
  ChildCommand command;
  command.program = "npx";
  command.arguments.reserve(arguments.size() + 1);
  command.arguments.push_back("wrangler");
  for (auto& argument : arguments) command.arguments.push_back(std::move(argument));

  if (account_id.empty()) {
    command.unset_environment.push_back("CLOUDFLARE_ACCOUNT_ID");
  } else {
    command.environment.emplace_back("CLOUDFLARE_ACCOUNT_ID", std::string(account_id));
  }

  if (const std::string node_bin = node_bin_folder(); !node_bin.empty()) {
    const char* inherited = std::getenv("PATH");
    std::string rest =
        inherited != nullptr && *inherited != '\0' ? inherited : "/usr/local/bin:/usr/bin:/bin";
    command.environment.emplace_back("PATH", node_bin + ":" + rest);
  }
  // npm's npx looks for a package in the working folder's node_modules and in
  // the global prefix, never on PATH: a prefix holding the pinned wrangler keeps
  // it from reaching for the registry wherever the program was started.
  const std::string prefix = npx_prefix();
  if (!prefix.empty()) command.environment.emplace_back("npm_config_prefix", prefix);
  if (auto preload = wrangler_log_preload(prefix))
    command.environment.emplace_back("NODE_OPTIONS", node_options_with(*preload));
  command.environment.emplace_back("npm_config_offline", "true");
  command.environment.emplace_back("npm_config_update_notifier", "false");
  command.environment.emplace_back("WRANGLER_SEND_METRICS", "false");
  command.environment.emplace_back("WRANGLER_HIDE_BANNER", "true");
  place_tool_run(command, log);
  return command;
}

namespace {

// The PATH the child would search: the command's own value, else the inherited one.
std::string child_path(const ChildCommand& command) {
  for (const auto& [name, value] : command.environment)
    if (name == "PATH") return value;
  const char* inherited = std::getenv("PATH");
  return inherited != nullptr ? inherited : "";
}

bool is_executable_in(std::string_view folder, std::string_view program) {
  if (folder.empty()) folder = ".";
  const std::string path = fmt::format("{}/{}", folder, program);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> missing_programs(const ChildCommand& command,
                                          std::span<const std::string_view> programs) {
  const std::string path = child_path(command);
  std::vector<std::string> missing;
  for (const std::string_view program : programs) {
    bool found = false;
    for (std::size_t start = 0; !found && start <= path.size();) {
      const std::size_t end = std::min(path.find(':', start), path.size());
      found = is_executable_in(std::string_view(path).substr(start, end - start), program);
      start = end + 1;
    }
    if (!found) missing.emplace_back(program);
  }
  return missing;
}

}  // namespace quorvane::process
