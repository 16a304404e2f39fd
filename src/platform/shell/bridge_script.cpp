/*
 * Builds the JavaScript text for one window: the settings as an object literal, then a fixed body,
 * both inside a function that is called at once. The body returns early, leaving no global object,
 * in a subframe, at an origin outside the list or where the message handler is absent. Otherwise
 * invoke, emit and emitTo encode their values as JSON text and go through send, which adds the
 * token and posts the message, and settle turns the envelope into a value or a throw. Events come
 * the other way through __deliver, which reads the listener map that listen fills.
 */
#include "platform/shell/bridge_script.hpp"

#include "json/value.hpp"

namespace quorvane::shell {
namespace {

// Arguments and payloads travel as JSON text both ways, so the page sees plain
// parsed values and nothing depends on how the engine converts objects.
// Listener handlers receive {event, payload}. A rejected call rejects with the
// error text itself.
constexpr std::string_view script_body = R"js(
  if (window.top !== window || settings.origins.indexOf(window.location.origin) < 0) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[settings.handler];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();

  function settle(text) {
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.value;
  }

  // Answers come as the text of the reply's error form: an envelope
  // {"ok": ..., "value": ...}. A refusal by the shell itself is plain text and
  // rejects as it came.
  function send(message) {
    message.token = settings.token;
    return post(message).then(settle, function (error) {
      const text = error && typeof error.message === "string" ? error.message : "";
      if (!text.startsWith('{"ok":')) throw error;
      return settle(text);
    });
  }

  function encode(value) {
    const text = JSON.stringify(value === undefined ? null : value);
    return text === undefined ? "null" : text;
  }

  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return send({ kind: "invoke", cmd: String(cmd), raw: true, args: JSON.stringify(Array.from(bytes)) });
    }
    return send({ kind: "invoke", cmd: String(cmd), raw: false, args: encode(args === undefined ? {} : args) });
  }

  function listen(event, handler) {
    const name = String(event);
    const entry = { handler: handler };
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return function unlisten() {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  function emit(event, payload) {
    return send({ kind: "emit", event: String(event), target: null, payload: encode(payload) });
  }

  function emitTo(label, event, payload) {
    return send({ kind: "emit", event: String(event), target: String(label), payload: encode(payload) });
  }

  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(String(path));
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (error) { return; }
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event: event, payload: payload });
      } catch (error) {
        console.error("[bridge] listener of " + event + " failed:", error);
      }
    }
  }

  const api = Object.freeze({
    invoke: invoke,
    listen: listen,
    emit: emit,
    emitTo: emitTo,
    convertFileSrc: convertFileSrc,
    label: settings.label,
    version: settings.version,
    __deliver: deliver,
  });
  Object.defineProperty(window, "__QUORVANE__", { value: api, writable: false, configurable: false, enumerable: false });
)js";

}  // namespace

// The wrapping function is needed twice over: the body's early returns are legal only inside a
// function, and the settings stay local to it. The page's object copies just the label and version
// from them, not the token.
std::string bridge_script(const BridgeScriptSettings& settings) {
  // The strict directive takes effect only as the first statement of the function, so nothing may
  // be put before it.
  std::string out = "(function () {\n  \"use strict\";\n  const settings = {label: ";
  // No quotes are written around the values here, so append_string has to supply them along with
  // the escapes; a label holding a quote would otherwise end the literal early.
  json::append_string(out, settings.window_label);
  out += ", version: ";
  json::append_string(out, settings.version);
  out += ", token: ";
  json::append_string(out, settings.token);
  out += ", handler: ";
  // The name comes from the shared constant, not from the settings, because the body finds its
  // handler by this key and the native side must register the same one.
  json::append_string(out, bridge_handler_name);
  out += ", origins: [";
  // The body compares these strings whole with window.location.origin, so an entry with a path or
  // a trailing slash never matches. An empty list gives [] and the script then defines nothing in
  // any page.
  for (std::size_t i = 0; i < settings.origins.size(); ++i) {
    if (i) out += ", ";
    json::append_string(out, settings.origins[i]);
  }
  // Closes the array, the object and the statement, so that the body which follows can already
  // read the settings.
  out += "]};";
  out += script_body;
  out += "})();\n";
  return out;
}

}  // namespace quorvane::shell
