#pragma once
// The fixed table of the interface's commands: each row names a command, how
// it runs, the arguments it reads in order, the form of its answer and the
// routine that carries a call through it. The table never changes while the
// program runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/argument_types.hpp"
#include "main/command_call.hpp"

namespace quorvane {

enum class RunMode : std::uint8_t {
  synchronous,   // on the interface thread, answered before the dispatcher returns
  asynchronous,  // as a task of the shared pool, answered when the task ends
};

// The most bytes a byte-list argument holds, and the command's refusal of a
// list that holds more; none (0) for any other argument. The arguments' text
// is read only up to it (call_arguments.hpp).
struct ByteLimit {
  std::size_t longest = 0;
  std::string (*refusal)() = nullptr;
};

struct ArgumentSpec {
  std::string_view key;
  ArgumentType type;
  ByteLimit limit = {};
};

struct CommandRow;

// Reads the call's arguments, runs the body and answers the call, exactly once.
using CommandRunner = void (*)(const CommandRow& row, CommandCall& call);

struct CommandRow {
  std::string_view name;
  RunMode mode;
  std::string_view result;  // the answer's form, e.g. "list of texts", "AssetsSummary"
  std::vector<ArgumentSpec> arguments;
  CommandRunner run;
};

// The index of the first row whose name does not come strictly after the name
// of the row before it in byte order: a row out of order or a name written
// twice. None when the names ascend, each once.
constexpr std::optional<std::size_t> first_misplaced_row(std::span<const CommandRow> rows) {
  for (std::size_t index = 1; index < rows.size(); ++index) {
    if (!(rows[index - 1].name < rows[index].name)) return index;
  }
  return std::nullopt;
}

// Every row, in ascending byte order of the names, each name once.
std::span<const CommandRow> command_table();

// The row of `name` by exact, case-sensitive comparison; nullptr when absent.
const CommandRow* find_command(std::string_view name);

}  // namespace quorvane
