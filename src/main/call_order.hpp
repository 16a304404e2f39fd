#pragma once
// Which asynchronous calls must take effect in the order the interface sent
// them. Two saves of one article sent back to back must not overtake each other
// (the later one is what the user last saw), so the calls that change one
// article share a key and run one after another; other calls run freely.

#include <optional>
#include <string>
#include <string_view>

#include "main/command_call.hpp"

namespace quorvane {

// The ordering key of `call`, read from its raw arguments before any argument
// is checked; none for a command that needs no order or arguments that name no
// article (the call is then refused by its argument reader as usual).
std::optional<std::string> ordering_key(const CommandCall& call);

// Whether calls of `command` can have an ordering key.
bool has_call_order(std::string_view command);

}  // namespace quorvane
