/*
 * Turns a saved window record into GTK size, position and decoration, and reads the live window
 * back into such a record. Maximized and fullscreen are left to the caller.
 */
#include "platform/shell/window_geometry.hpp"

#include <algorithm>

namespace quorvane::shell {
namespace {

// Any overlap counts: on a single 1920x1080 monitor at 0,0, an 800x600 window at 1900,100 passes,
// but at 2000,100 it fails and is left for the window manager to place.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const GdkRectangle wanted{x, y, width, height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return true;
  }
  return false;
}

}  // namespace

WindowState restore_geometry(GtkWindow* window, const std::optional<WindowState>& saved, int width,
                             int height) {
  if (!saved || saved->width == 0 || saved->height == 0) {
    gtk_window_set_default_size(window, width, height);
    WindowState fresh;
    fresh.width = static_cast<std::uint32_t>(width);
    fresh.height = static_cast<std::uint32_t>(height);
    return fresh;
  }
  WindowState state = *saved;
  state.visible = true;
  gtk_window_set_default_size(window, static_cast<int>(state.width),
                              static_cast<int>(state.height));
  gtk_window_set_decorated(window, state.decorated);
  // For a maximized or fullscreen window, x and y describe that state, so the last normal position
  // is used.
  const bool elsewhere = state.maximized || state.fullscreen;
  const int x = elsewhere ? state.prev_x : state.x;
  const int y = elsewhere ? state.prev_y : state.y;
  if (on_some_monitor(x, y, static_cast<int>(state.width), static_cast<int>(state.height))) {
    gtk_window_move(window, x, y);
  }
  return state;
}

void capture_geometry(GtkWindow* window, WindowState& state) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  state.x = x;
  state.y = y;
  // Size and prev_x/prev_y keep their normal values while the window is maximized or fullscreen.
  if (!state.maximized && !state.fullscreen) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // At least 1, since restore_geometry takes zero as no saved size.
    state.width = static_cast<std::uint32_t>(std::max(width, 1));
    state.height = static_cast<std::uint32_t>(std::max(height, 1));
    state.prev_x = x;
    state.prev_y = y;
  }
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  state.decorated = gtk_window_get_decorated(window);
}

}  // namespace quorvane::shell
