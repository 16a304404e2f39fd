/*
 * Adapts the shell's bridge to `take_call` by moving each bridge call's fields into an
 * IncomingCall.
 */
#include "main/command_bridge.hpp"

#include <utility>

namespace quorvane {

shell::CallHandler make_command_handler(shell::Shell& shell, CommandDispatch dispatch) {
  // `shell` is held by reference and must outlive the handler; `dispatch` is copied for each call,
  // so the handler stays usable.
  return [&shell, dispatch = std::move(dispatch)](shell::BridgeCall bridge_call) {
    take_call(
        IncomingCall{
            .command = std::move(bridge_call.command),
            .arguments_json = std::move(bridge_call.arguments_json),
            .raw_body = bridge_call.raw_body,
            .application = shell.application_handle(bridge_call.window_label),
            .settle = std::move(bridge_call.settle),
        },
        dispatch);
  };
}

}  // namespace quorvane
