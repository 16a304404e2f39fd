#include "main/call_intake.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "main/call_arguments.hpp"
#include "main/call_order.hpp"
#include "main/command_table.hpp"
#include "platform/tasks/ordered_tasks.hpp"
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

void dispatch_parsed(IncomingCall incoming, Result<CallArguments> parsed,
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
    call.arguments = read_raw_body(parsed->value);
  } else {
    call.arguments = std::move(parsed->value);
    call.byte_arguments = std::move(parsed->bytes);
  }
  if (dispatch && dispatch(call)) return;
  // The dispatcher left the call untouched: answer it here, once.
  call.reply.send_error(json::Value("Command " + call.command + " not found"));
}

// A raw body is a list of bytes already; only the arguments of a known
// command can hold a byte list with a limit.
Result<CallArguments> read_arguments(const IncomingCall& incoming) {
  const CommandRow* row = find_command(incoming.command);
  if (incoming.raw_body || row == nullptr) {
    QV_TRY_ASSIGN(json::Value value, json::parse(incoming.arguments_json));
    return CallArguments{std::move(value), {}};
  }
  return read_call_arguments(incoming.arguments_json, row->arguments);
}

void read_and_dispatch(IncomingCall incoming, const CommandDispatch& dispatch) {
  auto parsed = read_arguments(incoming);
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
  task_in_call_order,   // read and dispatched in a task, one after another
  task_then_interface,  // read in a task, dispatched on the interface thread
};

ReadingPlace reading_place(const IncomingCall& incoming) {
  if (has_call_order(incoming.command)) return ReadingPlace::task_in_call_order;
  if (incoming.arguments_json.size() <= longest_arguments_read_inline) return ReadingPlace::here;
  const CommandRow* row = find_command(incoming.command);
  if (row == nullptr) return ReadingPlace::here;
  if (row->mode == RunMode::asynchronous) return ReadingPlace::task;
  if (!incoming.application) return ReadingPlace::here;
  return ReadingPlace::task_then_interface;
}

// The one chain that reads the calls which must keep their order. A save of
// a hundred megabytes takes seconds to read, so it cannot be read on the
// interface thread; and a short call sent after it must not be read and
// queued first. Read one after another in the order they came, each is then
// queued behind its article's earlier calls in that same order. Every such
// call goes through the chain, short ones too: one read where it came would
// overtake a long one still being read.
constexpr std::string_view call_order_reading_key = "reading the calls that keep their order";

// The parsing happens here; the dispatch, which runs a synchronous body, on
// the interface thread.
void read_then_dispatch_there(IncomingCall incoming, CommandDispatch dispatch) {
  auto application = incoming.application;
  auto parsed = std::make_shared<Result<CallArguments>>(read_arguments(incoming));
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
    case ReadingPlace::task_in_call_order:
      tasks::shared_ordered_tasks().spawn(
          std::string(call_order_reading_key),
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
