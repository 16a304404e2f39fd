#pragma once
// The guard every child runs under: a copy of this process (no exec, only
// system calls) that leads the child's process group and waits for the child.
// When this program ends in any way, SIGKILL included, the kernel tells the
// guard (its parent-death signal), and the guard ends the whole group, so that
// what the child started in turn (npx starts node, node starts more) ends with
// it. The guard ends as the child did and passes SIGTERM, SIGINT, SIGHUP and
// SIGQUIT on to it.

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/file_io.hpp"
#include "support/result.hpp"

namespace quorvane::process {

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

// A pipe whose ends close on exec, as every descriptor of ours that a child
// is not handed.
Result<Pipe> make_pipe();

// Everything the guard and the child need, made before the fork.
struct ChildPlan {
  std::string program_path;
  std::vector<std::string> argument_texts;
  std::vector<std::string> environment_texts;
  std::optional<std::string> working_folder;
  // Descriptors that become the child's 0, 1 and 2; -1 keeps the program's.
  std::array<int, 3> standard{-1, -1, -1};
};

// Starts the guard and, under it, the child; answers the guard's process id,
// which is also the group's. Fails with the text of the error that kept the
// child from starting (a missing program, a missing working folder).
Result<pid_t> spawn_guarded(ChildPlan plan);

}  // namespace quorvane::process
