#pragma once
// The native open-file dialog. Runs on the main thread as a nested loop.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application/application.hpp"

namespace quorvane::shell {

// The glob pattern that matches files ending in "." and `extension` in either
// case: "jpg" gives "*.[jJ][pP][gG]"; characters other than ASCII letters stand
// as they are.
std::string extension_pattern(std::string_view extension);

// Shows the dialog over `parent` (none: no parent) with one filter per entry of
// `filters`; answers the chosen path, or none when it was cancelled.
std::optional<std::string> run_open_file_dialog(GtkWindow* parent,
                                                const std::vector<FileFilter>& filters);

}  // namespace quorvane::shell
