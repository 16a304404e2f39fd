#pragma once
// Turns the bridge's calls into command calls for the dispatcher.

#include "main/call_intake.hpp"
#include "platform/shell/shell.hpp"

namespace quorvane {

shell::CallHandler make_command_handler(shell::Shell& shell, CommandDispatch dispatch);

}  // namespace quorvane
