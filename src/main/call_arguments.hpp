#pragma once
// Reading the JSON text of a call's arguments, with the byte lists among them
// read as bytes. A list of numbers held as JSON values takes over a hundred
// bytes a byte, so a list of tens of millions, read whole before its command
// refused it, took minutes and gigabytes.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/command_call.hpp"
#include "main/command_table.hpp"
#include "support/result.hpp"

namespace quorvane {

struct CallArguments {
  json::Value value;
  ByteArguments bytes;
};

// Reads `text` as json::parse does, with the parser's error texts. A member
// of the top object that `arguments` declares as a byte list with a limit is
// read into `bytes` instead of `value`: a list of numbers as it is read, a
// text as its base64 bytes. Reading stops with the limit's own refusal at the
// first byte beyond the limit, whatever the rest of the text holds. A list
// with an element that is no byte, or a text that is no base64, stays in
// `value` for the argument reader to word its error.
Result<CallArguments> read_call_arguments(std::string_view text,
                                          std::span<const ArgumentSpec> arguments);

}  // namespace quorvane
