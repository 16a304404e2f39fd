#pragma once
// The program's log lines on standard output.

#include <string_view>

namespace quorvane {

// Writes `line` and a line feed to standard output in one write and flushes, so
// that lines of commands running at the same time never interleave and a line
// is out before a crash. Callable from any thread; a failed write is ignored.
void print_line(std::string_view line);

}  // namespace quorvane
