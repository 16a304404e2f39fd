#include "main/command_bridge.hpp"

#include <utility>

namespace quorvane {
namespace {

std::string error_json(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// A raw body arrives as a JSON array of byte values.
RawBody read_raw_body(const json::Value& value) {
  RawBody bytes;
  if (!value.is_array()) return bytes;
  for (const auto& element : value.as_array()) {
    if (!element.is_number()) continue;
    auto byte = element.as_number().as_u64();
    if (byte && *byte <= 255) bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  return bytes;
}

}  // namespace

shell::CallHandler make_command_handler(shell::Shell& shell, CommandDispatch dispatch) {
  return [&shell, dispatch = std::move(dispatch)](shell::BridgeCall bridge_call) {
    auto parsed = json::parse(bridge_call.arguments_json);
    if (!parsed) {
      bridge_call.settle(false, error_json(parsed.error()));
      return;
    }
    CommandCall call{
        .command = bridge_call.command,
        .arguments = json::Value(),
        .application = shell.application_handle(bridge_call.window_label),
        .reply = CommandReply(std::move(bridge_call.settle)),
    };
    if (bridge_call.raw_body) {
      call.arguments = read_raw_body(*parsed);
    } else {
      call.arguments = std::move(*parsed);
    }
    if (dispatch && dispatch(call)) return;
    // The dispatcher left the call untouched: answer it here, once.
    call.reply.send_error(json::Value("Command " + call.command + " not found"));
  };
}

}  // namespace quorvane
