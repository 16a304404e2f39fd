#pragma once
// The files outside the application folders that the user handed to the
// program since it started: chosen in the open-file dialog or dropped onto the
// window. Only these may be read from outside the folders, so a path the
// interface sends cannot name any other file of the user's.
//
// Process-wide; every function is callable from any thread.

#include <filesystem>

namespace quorvane::files {

// Records `path` by its real location (links followed); a path that cannot be
// resolved is not recorded.
void remember_chosen_file(const std::filesystem::path& path);

// Whether `real` (a real, normal path) was recorded.
bool is_chosen_file(const std::filesystem::path& real);

}  // namespace quorvane::files
