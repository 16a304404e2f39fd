#pragma once
// Turns the bridge's calls into command calls for the dispatcher.

#include <functional>
#include <memory>

#include "main/command_call.hpp"
#include "platform/shell/shell.hpp"

namespace quorvane {

// A dispatcher answers false, leaving the call untouched, for a name it does
// not know; the call is then rejected with "Command {name} not found".
using CommandDispatch = std::function<bool(CommandCall&)>;

shell::CallHandler make_command_handler(shell::Shell& shell, CommandDispatch dispatch);

}  // namespace quorvane
