#pragma once
// The WebDriver automation of the program's web context (WebKitWebDriver starts
// the program with --automation): what the session is told of the program and
// which web view it drives.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quorvane::shell {

struct AutomationInfo {
  std::string application_name;
  int version_major = 0, version_minor = 0, version_micro = 0;
};

// Allows automation on `context`; each session drives the view that
// `driven_view` answers when it asks for one (none: the session gets no view).
void allow_automation(WebKitWebContext* context, AutomationInfo info,
                      std::function<WebKitWebView*()> driven_view);

}  // namespace quorvane::shell
