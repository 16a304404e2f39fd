#pragma once
// The browser login child (`npx wrangler login`): started with the program's own
// standard streams and left to run, since the user finishes it in the browser.
//
// A login still running from an earlier call holds the local callback port, so
// starting a new one first ends that earlier child (its process group) and
// nothing else: no process is ever found or ended by the port it holds. A
// reaper thread collects each child when it exits, so none stays a zombie.

#include <sys/types.h>

#include <optional>

#include "platform/process/process_runner.hpp"
#include "support/result.hpp"

namespace quorvane::cloud {

// Ends a login child still running from an earlier call, then starts
// `command`. Fails with the system error's display text when it cannot start.
Status start_login_process(const process::ChildCommand& command);

// The login child started last, while it runs.
std::optional<pid_t> running_login_process();

}  // namespace quorvane::cloud
