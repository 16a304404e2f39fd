#pragma once
// Holds a web view to the navigation policy (navigation_policy.hpp): new
// windows are refused, frames go only where may_navigate allows, and the top
// frame that would leave the program's pages is stopped or brought back to the
// start page.

#include <webkit2/webkit2.h>

#include "platform/shell/navigation_policy.hpp"

namespace quorvane::shell {

// Connects the guard to `view`'s signals; `pages` must outlive the view.
// Runs on the main thread.
void guard_navigation(WebKitWebView* view, const PageOrigins& pages);

}  // namespace quorvane::shell
