#pragma once
// Hands a web address to the desktop's default browser through `xdg-open`.

#include <string_view>

#include "support/result.hpp"

namespace quorvane::system {

// Only an http or https address without blanks or control characters is
// handed over, as the single argument of `xdg-open`: a document path, another
// scheme's handler or an option could otherwise run something else. Waits
// until xdg-open has ended (it returns once the launch is handed over). Fails
// when the address is refused, xdg-open cannot be started, or it reports a
// failure.
Status open_in_browser(std::string_view url);

// Whether `url` may be handed to the browser.
bool is_browser_address(std::string_view url);

}  // namespace quorvane::system
