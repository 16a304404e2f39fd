#pragma once
// What the halves of an asset sync share; internal to the media library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "storage/connection.hpp"
#include "support/log_line.hpp"

namespace quorvane::media::detail {

// The decision lines of a sync: every one is kept for the caller, and most
// are printed as well.
class Log {
 public:
  explicit Log(std::vector<std::string>& lines) : lines_(lines) {}
  void append(std::string line) { lines_.push_back(std::move(line)); }
  void print(std::string line) {
    print_line(line);
    lines_.push_back(std::move(line));
  }

 private:
  std::vector<std::string>& lines_;
};

inline std::optional<std::int32_t> to_int32(std::int64_t value) {
  if (!std::in_range<std::int32_t>(value)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

inline std::optional<std::int32_t> read_int32(const storage::Statement& statement, int column) {
  const auto value = statement.read_int64(column);
  if (!value) return std::nullopt;
  return to_int32(*value);
}

inline bool exists_now(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace quorvane::media::detail
