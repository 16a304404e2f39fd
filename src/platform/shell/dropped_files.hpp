#pragma once
// Files the user drops onto a window. The page sees only their names; the
// interface then asks the backend to import them by path, and the commands
// accept a path outside the application folders only when the user handed that
// file over (files/chosen_files.hpp). So the shell records each dropped file
// when the drop happens: a file merely dragged across the window is not
// recorded.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quorvane {

// Watches drops onto `view` for as long as it lives: each dropped local file is
// recorded as chosen and passed to `on_file` (the asset scheme lets the page
// show it). The web view's own drop handling is left as it is.
void record_dropped_files(WebKitWebView* view, std::function<void(const std::string&)> on_file);

}  // namespace quorvane
