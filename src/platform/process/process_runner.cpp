#include "platform/process/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/process/child_guard.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

extern char** environ;

namespace quorvane::process {
namespace {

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

// The PATH the child would search: the command's own value, else the inherited one.
std::string child_path(const ChildCommand& command) {
  for (const auto& [name, value] : command.environment)
    if (name == "PATH") return value;
  const char* inherited = std::getenv("PATH");
  return inherited != nullptr ? inherited : "";
}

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

Result<pid_t> start_child(const ChildCommand& command) {
  // The program's own standard streams; nothing else of ours.
  QV_TRY_ASSIGN(ChildPlan plan, plan_child(command));
  return spawn_guarded(std::move(plan));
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

  QV_TRY_ASSIGN(const pid_t child, spawn_guarded(std::move(plan)));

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

std::vector<std::string> missing_programs(const ChildCommand& command,
                                          std::span<const std::string_view> programs) {
  const std::string path = child_path(command);
  std::vector<std::string> missing;
  for (const std::string_view program : programs) {
    if (!resolve_on_path(std::string(program), path)) missing.emplace_back(program);
  }
  return missing;
}

}  // namespace quorvane::process
