#pragma once
// Puts a GTK window where its saved state says and reads its state back. Runs
// on the main thread.

#include <gtk/gtk.h>

#include <optional>

#include "platform/shell/window_state.hpp"

namespace quorvane::shell {

// The state a window opens with: the saved one when it has a size (made
// visible: a hidden window could not be brought back), else `width` × `height`
// at the window manager's place. Sets the default size, decoration and position
// of `window`; a saved position is used only when the window would lie on a
// monitor. Maximizing and full screen are left to the caller, after showing.
WindowState restore_geometry(GtkWindow* window, const std::optional<WindowState>& saved, int width,
                             int height);

// Reads position, size (unless maximized or in full screen, which keep the
// size to restore to), visibility and decoration of `window` into `state`.
void capture_geometry(GtkWindow* window, WindowState& state);

}  // namespace quorvane::shell
