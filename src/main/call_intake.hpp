#pragma once
// Where a call from the interface becomes a command call: its arguments' JSON
// text is read and the call handed to the dispatcher.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "main/command_call.hpp"

namespace quorvane {

// A dispatcher answers false, leaving the call untouched, for a name it does
// not know; the call is then rejected with "Command {name} not found".
using CommandDispatch = std::function<bool(CommandCall&)>;

// One call as the bridge delivers it.
struct IncomingCall {
  std::string command;
  std::string arguments_json;  // for a raw body: a JSON array of the bytes
  bool raw_body = false;
  std::shared_ptr<ApplicationHandle> application{};
  CommandReply::Settle settle;
};

// Arguments longer than this are read in the task pool: reading tens of
// megabytes of JSON takes the interface thread far longer than a frame.
inline constexpr std::size_t longest_arguments_read_inline = 64 * 1024;

// The longest arguments' text a call may carry, checked before it is read:
// reading is what costs, so a call far beyond any command's limit is refused
// before it takes time and memory. A byte list takes up to four characters a
// byte, so the binary file's write takes four times its largest file.
inline constexpr std::size_t longest_arguments = std::size_t{128} * 1024 * 1024;
inline constexpr std::size_t longest_byte_list_arguments = std::size_t{65} * 1024 * 1024;

// Reads the call's arguments and hands the call to `dispatch`; answers the
// call itself with the parser's text when the arguments are no JSON, with
// ERR_ARGUMENTS_TOO_LARGE when they are longer than the command takes, and with
// "Command {name} not found" when `dispatch` does not know the name. Runs on
// the interface thread. Arguments longer than longest_arguments_read_inline
// are read in a task: the call of a command that runs as a task is dispatched
// from there, the call of a synchronous command goes back to the interface
// thread to run once its arguments are read. The calls of the commands whose
// calls keep their order (call_order.hpp) are all read in tasks, whatever
// their length, one after another, and dispatched in the order they came.
void take_call(IncomingCall incoming, CommandDispatch dispatch);

}  // namespace quorvane
