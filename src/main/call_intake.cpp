#include "main/call_intake.hpp"

#include <utility>

#include "main/call_order.hpp"
#include "main/command_table.hpp"
#include "platform/tasks/task_pool.hpp"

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

void read_and_dispatch(IncomingCall incoming, const CommandDispatch& dispatch) {
  auto parsed = json::parse(incoming.arguments_json);
  if (!parsed) {
    incoming.settle(false, error_json(parsed.error()));
    return;
  }
  CommandCall call{
      .command = std::move(incoming.command),
      .arguments = json::Value(),
      .application = std::move(incoming.application),
      .reply = CommandReply(std::move(incoming.settle)),
  };
  if (incoming.raw_body) {
    call.arguments = read_raw_body(*parsed);
  } else {
    call.arguments = std::move(*parsed);
  }
  if (dispatch && dispatch(call)) return;
  // The dispatcher left the call untouched: answer it here, once.
  call.reply.send_error(json::Value("Command " + call.command + " not found"));
}

// The order of the calls of such a command is fixed when the interface thread
// queues them, so they are read there.
bool may_read_in_a_task(const IncomingCall& incoming) {
  if (incoming.arguments_json.size() <= longest_arguments_read_inline) return false;
  const CommandRow* row = find_command(incoming.command);
  return row != nullptr && row->mode == RunMode::asynchronous && !has_call_order(incoming.command);
}

}  // namespace

void take_call(IncomingCall incoming, CommandDispatch dispatch) {
  if (!may_read_in_a_task(incoming)) {
    read_and_dispatch(std::move(incoming), dispatch);
    return;
  }
  tasks::shared_pool().spawn(
      [incoming = std::move(incoming), dispatch = std::move(dispatch)]() mutable {
        read_and_dispatch(std::move(incoming), dispatch);
      });
}

}  // namespace quorvane
