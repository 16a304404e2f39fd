#pragma once
// The page side of the bridge, as the shell sees it: what one message of the
// page script holds, the reply that answers it, and the events sent to a page.
//
// Answers and payloads travel as JSON text, and the shell makes no JavaScript
// value: an answer goes back through the text form of the reply, which the
// page script reads as the envelope. The value form would need a value made in
// a JavaScript context of the program's own process that outlives the call;
// the web view lets go of its message context after a moment of quiet, and
// replies made in a context kept beside it have ended in crashes inside the
// engine (its string table still held strings of the released one).

#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gobject_ptr.hpp"
#include "platform/shell/shell.hpp"

namespace quorvane::shell {

enum class BridgeMessageKind : unsigned char { invoke, emit, unknown };

// One message of the page script, read from its JavaScript object. Members the
// message lacks are empty.
struct BridgeMessage {
  BridgeMessageKind kind = BridgeMessageKind::unknown;
  std::string token;
  // invoke
  std::string command;
  std::string arguments_json;  // "{}" when the page sent none
  bool raw_body = false;
  // emit
  std::string event;
  std::string payload_json;           // "null" when the page sent none
  std::optional<std::string> target;  // none: every window
};

// A fresh secret for one window's page script (128 random bits as hexadecimal).
std::string new_bridge_token();

// A content manager that gives the top frame the page script of `script` and
// calls `on_message` (a "script-message-with-reply-received" handler) with
// `data` for every message it posts.
GObjectPtr<WebKitUserContentManager> make_bridge_content(const BridgeScriptSettings& script,
                                                         GCallback on_message, gpointer data);

// None when `message` is not an object. Runs on the main thread.
std::optional<BridgeMessage> read_bridge_message(JSCValue* message);

// The JSON text of an error value: `text` as a JSON string.
std::string error_value_json(std::string_view text);

// The text a page's script receives: {"ok": bool, "value": <JSON>}.
std::string reply_envelope(bool ok, std::string_view json_text);

// The web view's reply to one message, settled at most once (a reply that is
// never sent says "command dropped its reply" when the channel goes) and always
// handed to the web view on the main thread.
class ReplyChannel {
 public:
  // Runs on the main thread.
  explicit ReplyChannel(WebKitScriptMessageReply* reply);
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel();

  // Callable from any thread; only the first call counts.
  void send(bool ok, std::string json_text);

 private:
  WebKitScriptMessageReply* reply_;
};

// Hands calls to the shell's handler one at a time. A synchronous command may
// run a nested loop (the file dialog); calls that come in meanwhile wait and
// come after it, so that commands never overlap on the main thread.
class CallQueue {
 public:
  explicit CallQueue(CallHandler handler) : handler_(std::move(handler)) {}
  void dispatch(BridgeCall call);

 private:
  CallHandler handler_;
  int depth_ = 0;
  std::deque<BridgeCall> waiting_;
};

// Hands `event` with its JSON payload to the page's listeners. The payload goes
// in as an argument, never as script text. Runs on the main thread.
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload_json);

}  // namespace quorvane::shell
