#pragma once
// The progress lines of a long command: kept in the order they were produced
// for the command's answer, and for most of them also printed and handed to a
// listener (the interface's "wrangler-log" event).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_line.hpp"

namespace quorvane::articles {

// Receives one line as it is produced; must not fail the command.
using LineListener = std::function<void(std::string_view line)>;

class ProgressLog {
 public:
  explicit ProgressLog(LineListener listener = {}) : listener_(std::move(listener)) {}

  // Standard output, the listener and the list.
  void log(std::string line);
  // The list only.
  void record(std::string line) { lines_.push_back(std::move(line)); }

  std::vector<std::string>& lines() { return lines_; }

 private:
  LineListener listener_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane::articles
