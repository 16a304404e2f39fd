#include "main/call_intake.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "main/call_order.hpp"
#include "main/command_table.hpp"
#include "platform/tasks/task_pool.hpp"
#include "support/error_texts.hpp"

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

void dispatch_parsed(IncomingCall incoming, Result<json::Value> parsed,
                     const CommandDispatch& dispatch) {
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

void read_and_dispatch(IncomingCall incoming, const CommandDispatch& dispatch) {
  auto parsed = json::parse(incoming.arguments_json);
  incoming.arguments_json = {};
  dispatch_parsed(std::move(incoming), std::move(parsed), dispatch);
}

std::size_t longest_arguments_of(std::string_view command) {
  if (command == "write_binary_file_command") return longest_byte_list_arguments;
  return longest_arguments;
}

std::optional<std::string> size_refusal(const IncomingCall& incoming) {
  const std::size_t limit = longest_arguments_of(incoming.command);
  if (incoming.arguments_json.size() <= limit) return std::nullopt;
  return fmt::format(
      "ERR_ARGUMENTS_TOO_LARGE: {} bytes of arguments are more than the {} MiB "
      "{} takes",
      incoming.arguments_json.size(), limit / (1024 * 1024), shown_value(incoming.command));
}

enum class ReadingPlace : std::uint8_t {
  here,
  task,                 // read and dispatched in a task
  task_then_interface,  // read in a task, dispatched on the interface thread
};

// The order of the calls of a command with a call order is fixed when the
// interface thread queues them, so they are read there.
ReadingPlace reading_place(const IncomingCall& incoming) {
  if (incoming.arguments_json.size() <= longest_arguments_read_inline) return ReadingPlace::here;
  const CommandRow* row = find_command(incoming.command);
  if (row == nullptr || has_call_order(incoming.command)) return ReadingPlace::here;
  if (row->mode == RunMode::asynchronous) return ReadingPlace::task;
  if (!incoming.application) return ReadingPlace::here;
  return ReadingPlace::task_then_interface;
}

// The parsing happens here; the dispatch, which runs a synchronous body, on
// the interface thread.
void read_then_dispatch_there(IncomingCall incoming, CommandDispatch dispatch) {
  auto application = incoming.application;
  auto parsed = std::make_shared<Result<json::Value>>(json::parse(incoming.arguments_json));
  incoming.arguments_json = {};
  auto held = std::make_shared<IncomingCall>(std::move(incoming));
  application->run_on_interface_thread([held, parsed, dispatch = std::move(dispatch)] {
    dispatch_parsed(std::move(*held), std::move(*parsed), dispatch);
  });
}

}  // namespace

void take_call(IncomingCall incoming, CommandDispatch dispatch) {
  if (auto refusal = size_refusal(incoming)) {
    incoming.settle(false, error_json(*refusal));
    return;
  }
  switch (reading_place(incoming)) {
    case ReadingPlace::here:
      read_and_dispatch(std::move(incoming), dispatch);
      return;
    case ReadingPlace::task:
      tasks::shared_pool().spawn(
          [incoming = std::move(incoming), dispatch = std::move(dispatch)]() mutable {
            read_and_dispatch(std::move(incoming), dispatch);
          });
      return;
    case ReadingPlace::task_then_interface:
      tasks::shared_pool().spawn(
          [incoming = std::move(incoming), dispatch = std::move(dispatch)]() mutable {
            read_then_dispatch_there(std::move(incoming), std::move(dispatch));
          });
      return;
  }
}

}  // namespace quorvane
