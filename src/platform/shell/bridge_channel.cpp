/*
 * Carries messages between the page script and the program. make_bridge_content installs the
 * script and its message handler, read_bridge_message turns a message into a plain struct,
 * CallQueue runs calls one after another, and a ReplyChannel answers each call once. Events go the
 * other way through deliver_event. WebKit objects are touched on the main thread, so replies sent
 * from workers are posted there.
 */
#include "platform/shell/bridge_channel.hpp"

#include <cassert>
#include <random>
#include <utility>

#include "json/value.hpp"
#include "platform/shell/main_thread.hpp"

namespace quorvane::shell {
namespace {

// A missing property and one that is not a string both read as empty text; nothing is converted.
std::string string_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  char* text = jsc_value_to_string(value.get());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool bool_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

// A property the object lacks reads as undefined, so absent and null are treated alike.
bool is_null_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  return !value || jsc_value_is_null(value.get()) || jsc_value_is_undefined(value.get());
}

BridgeMessageKind kind_of(std::string_view kind) {
  if (kind == "invoke") return BridgeMessageKind::invoke;
  if (kind == "emit") return BridgeMessageKind::emit;
  return BridgeMessageKind::unknown;
}

}  // namespace

// Four words of eight hex digits give 32 characters, 128 bits from random_device.
std::string new_bridge_token() {
  std::random_device device;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    auto word = device();
    // Takes the lowest four bits first, so the word 0x1234abcd is written as "dcba4321".
    for (int j = 0; j < 8; ++j, word >>= 4) token += digits[word & 0xf];
  }
  return token;
}

GObjectPtr<WebKitUserContentManager> make_bridge_content(const BridgeScriptSettings& script,
                                                         GCallback on_message, gpointer data) {
  auto content = adopt(webkit_user_content_manager_new());
  // Injected at document start so the bridge exists before the page's own scripts run, and in the
  // top frame only, so embedded frames do not get it.
  auto* user_script =
      webkit_user_script_new(bridge_script(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  const std::string handler_name(bridge_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), handler_name.c_str(), nullptr);
  // The handler name as signal detail limits on_message to messages sent to this handler. `data`
  // is not owned here and must stay valid while the signal can fire.
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler_name).c_str(),
                   on_message, data);
  return content;
}

std::optional<BridgeMessage> read_bridge_message(JSCValue* message) {
  assert(on_main_thread());
  if (!jsc_value_is_object(message)) return std::nullopt;
  BridgeMessage read;
  // An unrecognised kind is still returned, as unknown and with its token; only a message that is
  // not an object gives none. The token is read here but not compared.
  read.kind = kind_of(string_property(message, "kind"));
  read.token = string_property(message, "token");
  if (read.kind == BridgeMessageKind::invoke) {
    read.command = string_property(message, "cmd");
    read.arguments_json = string_property(message, "args");
    read.raw_body = bool_property(message, "raw");
    // Missing arguments become an empty object, so the text handed on is not empty.
    if (read.arguments_json.empty()) read.arguments_json = "{}";
  }
  if (read.kind == BridgeMessageKind::emit) {
    read.event = string_property(message, "event");
    read.payload_json = string_property(message, "payload");
    if (read.payload_json.empty()) read.payload_json = "null";
    // An absent or null target leaves the field unset, which differs from a target that is an
    // empty text.
    if (!is_null_property(message, "target")) read.target = string_property(message, "target");
  }
  return read;
}

std::string error_value_json(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// The value is inserted as it stands, so it must already be JSON: true and "3" give
// {"ok":true,"value":3}. Plain text has to go through error_value_json first.
std::string reply_envelope(bool ok, std::string_view json_text) {
  std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  out += json_text;
  out += '}';
  return out;
}

// Takes a reference of its own so the reply can be answered after the signal handler has returned;
// send releases it.
ReplyChannel::ReplyChannel(WebKitScriptMessageReply* reply)
    : reply_(webkit_script_message_reply_ref(reply)) {
  assert(on_main_thread());
}

ReplyChannel::~ReplyChannel() {
  // reply_ is still set only if send was never called. Answering here keeps the page from waiting
  // forever.
  if (reply_) send(false, error_value_json("command dropped its reply"));
}

void ReplyChannel::send(bool ok, std::string json_text) {
  // Clearing the member first makes a second send do nothing and leaves the destructor nothing to
  // answer.
  auto* reply = std::exchange(reply_, nullptr);
  if (!reply) return;
  post_to_main([reply, text = reply_envelope(ok, json_text)] {
    // Success and failure both travel as an error message; the "ok" field in the envelope tells
    // them apart.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
  });
}

void CallQueue::dispatch(BridgeCall call) {
  assert(on_main_thread());
  // A call can arrive while handler_ is still running, for example from a nested main loop. It is
  // queued, not run inside the first: if B and C arrive during A, the order is A, B, C.
  if (depth_ > 0) {
    waiting_.push_back(std::move(call));
    return;
  }
  ++depth_;
  handler_(std::move(call));
  while (!waiting_.empty()) {
    auto next = std::move(waiting_.front());
    // Removed before it is handled, since the handler may add further calls to the queue.
    waiting_.pop_front();
    handler_(std::move(next));
  }
  --depth_;
  assert(depth_ == 0 && waiting_.empty());
}

void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  assert(on_main_thread());
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "event",
                              g_variant_new_string(std::string(event).c_str()));
  g_variant_dict_insert_value(&arguments, "payload",
                              g_variant_new_string(std::string(payload_json).c_str()));
  // Event and payload are passed as named arguments, not pasted into the script, so quotes in them
  // cannot alter it. The payload arrives as JSON text. A page without the bridge ignores the
  // event, and no callback waits for a result.
  webkit_web_view_call_async_javascript_function(
      view, "const bridge = window.__QUORVANE__; if (bridge) bridge.__deliver(event, payload);", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quorvane::shell
