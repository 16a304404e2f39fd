#pragma once
// The dispatcher: carries one call of a named command to its row of the
// command table. It runs on the interface thread for every call.

#include <string_view>

#include "main/command_call.hpp"
#include "support/result.hpp"

namespace quorvane {

// Looks the call's name up in the command table, exactly and with case.
//
// Answers false when the name is not there: the call is left untouched and the
// caller rejects it with command_not_found_text(call.command).
//
// Answers true when it is: the call has been moved from and will be answered
// exactly once. A synchronous command has been read, run and answered when
// this returns; an asynchronous one has been queued on the shared task pool
// and reads its arguments, runs and answers there, later.
bool dispatch_command(CommandCall& call);

// Carries the call through `row` as dispatch_command does once it has found
// the row: on this thread for a synchronous row, as a task otherwise. The call
// has been moved from when this returns. `row` must outlive the call.
struct CommandRow;
void dispatch_row(const CommandRow& row, CommandCall& call);

// "Command {name} not found".
ErrorText command_not_found_text(std::string_view name);

}  // namespace quorvane
