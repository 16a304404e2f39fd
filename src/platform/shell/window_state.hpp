#pragma once
// Window size, position and flags, kept per window label in
// `.window-state.json` in the roaming application folder.
//
// The file is one JSON object with one member per label; each member holds
// width, height, x, y, prev_x, prev_y, maximized, visible, decorated and
// fullscreen, in that order, written indented. A missing or damaged file reads
// as no entries; entries of windows that are not open are kept when the file is
// written again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::shell {

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The position the window had before it was last maximized or put in full
  // screen; equal to x, y otherwise. A maximized window is restored there.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// Entries of the file's text. Members that are not objects, and values of the
// wrong kind or range, are skipped; text that is not a JSON object gives none.
WindowStates parse_window_states(std::string_view text);
std::string format_window_states(const WindowStates& states);

// Reads the file; a missing or damaged file gives no entries.
WindowStates read_window_states(const std::filesystem::path& file);
// Writes the whole file through a temporary file and a rename, creating the
// folder when needed.
Status write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace quorvane::shell
