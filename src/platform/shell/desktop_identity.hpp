#pragma once
// The program's identity on the desktop: one name, the application id, for
// the window's class (which the desktop entry's StartupWMClass names), for
// WebKit's storage and cache folders, and for the window's icon.

#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

namespace quorvane::shell {

// Names the program after `application_id` for GLib and GDK; call before GTK
// is initialised.
void set_program_identity(const std::string& application_id);

// A web context whose storage (local storage, IndexedDB and the rest) lies in
// `data_folder` and whose cache lies in the user's cache folder under
// `application_id`. Storage an earlier version left under the program's bare
// name (~/.local/share/quorvane) is moved there first, so that nothing the
// interface kept is lost.
WebKitWebContext* new_web_context(const std::string& application_id,
                                  const std::filesystem::path& data_folder);

// The windows' icon: the theme's icon named `application_id`, else the one
// installed beside the program (<prefix>/share/icons/...).
void set_default_window_icon(const std::string& application_id);

}  // namespace quorvane::shell
