#pragma once
// The page script that gives a window's top frame its global object
// `window.__QUORVANE__`: invoke(cmd, args), listen(event, handler), emit(event,
// payload), emitTo(label, event, payload), convertFileSrc(path), label and
// version.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

// The name of the script-message handler the page script posts to.
inline constexpr std::string_view bridge_handler_name = "quorvane";

struct BridgeScriptSettings {
  std::string window_label;
  // A secret of this window, known only to the page script, so that a frame
  // posting to the handler directly is told apart from the top frame's script.
  std::string token;
  // Origins whose top frame gets the object ("app://localhost").
  std::vector<std::string> origins;
  // The running program's version, which the interface shows and compares
  // with the update feed.
  std::string version;
};

std::string bridge_script(const BridgeScriptSettings& settings);

}  // namespace quorvane::shell
