#pragma once
// Child programs (wrangler through npx, mostly) run with an argument vector and
// never through a shell, so that no project name or path can become a command.
// Both output pipes are read together so that a child filling both never blocks.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "support/utf8.hpp"

namespace quorvane::process {

struct ChildCommand {
  std::string program{};                                  // looked up on PATH, e.g. "npx"
  std::vector<std::string> arguments{};                   // after the program name
  std::optional<std::filesystem::path> working_folder{};  // none: inherit
  // Added or overriding; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> environment{};
  // Names removed from the child's environment.
  std::vector<std::string> unset_environment{};
  // None: the null device. A value is fed while the output is read.
  std::optional<std::string> standard_input{};
  // For run_child: how long the child may go without printing anything on
  // either output before it is ended, with everything it started. None: for ever.
  std::optional<std::chrono::milliseconds> silence_limit{};
  // For run_child: given each piece of standard output as it arrives (raw
  // bytes, cut anywhere, a line perhaps in several pieces), on the calling
  // thread; the outcome keeps it as well.
  std::function<void(std::string_view)> on_standard_output{};
};

struct ChildOutcome {
  std::optional<int> exit_code{};  // set when the child exited
  std::optional<int> signal{};     // set when a signal ended it
  std::string standard_output{};   // raw bytes
  std::string standard_error{};    // raw bytes
  bool ended_for_silence = false;  // ended after printing nothing for the silence limit

  // Exited with 0.
  bool succeeded() const;
  // "exit status: 1" / "signal: 9 (SIGKILL)".
  std::string status_display() const;
  // The form log lines print: "ExitStatus(ExitStatus(1))" or
  // "ExitStatus(ExitStatus(signal: 9))".
  std::string status_debug() const;
};

// Every child runs in a process group of its own under a small guard process
// that leads the group and ends it, with all that the child started in turn
// (npx starts node), as soon as this program ends, however it ends: no child
// outlives the program. The guard ends as the child does (its exit code or
// signal) and passes SIGTERM, SIGINT, SIGHUP and SIGQUIT on to the child.

// Runs the child to its end. Fails only when the child cannot be started; the
// text is the operating-system error's display text (for example
// "No such file or directory (os error 2)").
Result<ChildOutcome> run_child(const ChildCommand& command);

// Starts the child and returns at once with the process id of its guard, which
// is also its group's; it runs with the program's own standard streams
// (`standard_input` is not used) and no other descriptor of ours. The caller
// owns it: it must collect it (waitpid) and may end it, or its group, by that
// id. Fails only when the child cannot be started, with the operating-system
// error's display text.
Result<pid_t> start_child(const ChildCommand& command);

// The names among `programs` that no folder of the PATH the command would run
// with holds as an executable file, in the order given.
std::vector<std::string> missing_programs(const ChildCommand& command,
                                          std::span<const std::string_view> programs);

// Invalid bytes replaced by U+FFFD, one per maximal invalid subpart.
using quorvane::lossy_utf8;

}  // namespace quorvane::process
