#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <random>
#include <utility>

#include "files/chosen_files.hpp"
#include "platform/shell/asset_paths.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/dropped_files.hpp"
#include "platform/shell/gobject_ptr.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/window_state.hpp"

namespace quorvane::shell {
namespace {

constexpr std::string_view app_origin = "app://localhost";
constexpr std::string_view asset_origin = "asset://localhost";

// Inline scripts and styles stay allowed: the preview documents and the block
// previews that the interface writes into frames carry their own. What the
// policy shuts out: plugins, foreign base addresses, form posts, framing of
// the interface by other pages, and scripts from anywhere but the program.
constexpr std::string_view content_policy =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' data: https://fonts.gstatic.com; "
    "img-src 'self' asset: data: blob: https:; "
    "media-src 'self' asset: blob: https:; "
    "connect-src 'self' asset: https:; "
    "frame-src 'self' asset: data: blob: about: https:; "
    "worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'self'";

std::string random_token() {
  std::random_device device;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    auto word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) token += digits[word & 0xf];
  }
  return token;
}

// The origin ("scheme://host[:port]") of an address.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[u >> 4];
      out += digits[u & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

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

bool is_null_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  return !value || jsc_value_is_null(value.get()) || jsc_value_is_undefined(value.get());
}

SoupMessageHeaders* response_headers() {
  return soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
}

// `reader`: the origin that may read the answer with fetch, or empty.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& reader = {}) {
  static constexpr char body[] = "Not Found";
  auto bytes = g_bytes_new_static(body, sizeof body - 1);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  if (!reader.empty()) {
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", reader.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The answer a page's script receives: {"ok": bool, "value": <JSON>}.
std::string reply_envelope(bool ok, const std::string& json_text) {
  return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json_text + "}";
}

// The web view's reply to one message, settled at most once and always
// released on the main thread.
//
// The answer goes back as text only, through the error form of the reply,
// which the page script reads as the envelope. The value form would need a
// JavaScript value made here in the program's own process, in a context that
// outlives the call; but the context of the page's message is let go by the
// web view after a moment of quiet, and replies made in a context kept beside
// it have ended in crashes inside the engine's allocator. No JavaScript value is made or kept past
// the message's own signal.
class ReplyChannel {
 public:
  explicit ReplyChannel(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    if (reply_) send(false, json_string("command dropped its reply"));
  }

  void send(bool ok, std::string json_text) {
    auto* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    post_to_main([reply, text = reply_envelope(ok, json_text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
};

}  // namespace

struct Shell::Impl {
  struct Window {
    Impl* shell = nullptr;
    std::string label;
    CommandAccess access = CommandAccess::allow_list;
    std::string token;
    GtkWidget* widget = nullptr;  // owned by GTK once shown
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitUserContentManager> content;
    WindowState state;
    guint save_timer = 0;
    bool page_ready = false;
  };

  ShellSettings settings;
  CallHandler handler;
  GObjectPtr<WebKitWebContext> context;
  AssetScope assets;
  WindowStates states;
  std::vector<std::unique_ptr<Window>> windows;
  int exit_status = 0;
  bool loop_running = false;
  bool exit_requested = false;
  int dispatch_depth = 0;
  std::deque<BridgeCall> waiting_calls;
  std::vector<std::function<void()>> ready_callbacks;
  Shell* owner = nullptr;

  explicit Impl(ShellSettings s, CallHandler h)
      : settings(std::move(s)), handler(std::move(h)), assets(settings.asset_roots) {}

  std::vector<std::string> page_origins() const {
    std::vector<std::string> origins{std::string(app_origin)};
    if (settings.dev_server_origin) origins.push_back(*settings.dev_server_origin);
    return origins;
  }

  std::string start_page() const {
    if (settings.dev_server_origin) return *settings.dev_server_origin + "/";
    return std::string(app_origin) + "/index.html";
  }

  bool is_own_page(std::string_view uri) const {
    const auto origin = origin_of(uri);
    const auto origins = page_origins();
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }

  Window* find(std::string_view label) const {
    for (const auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  Window* find(WebKitUserContentManager* content) const {
    for (const auto& w : windows) {
      if (w->content.get() == content) return w.get();
    }
    return nullptr;
  }

  // ---- the compiled-in files and local files

  static void serve_app(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_app(request);
  }

  void serve_app(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri) != app_origin) return finish_not_found(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const EmbeddedFile* file = find_file(settings.files, path);
    if (!file) return finish_not_found(request);
    auto bytes = decompress(*file);
    if (!bytes) return finish_not_found(request);
    auto* heap = new std::string(std::move(*bytes));
    auto* gbytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    const auto length = static_cast<gint64>(heap->size());
    auto stream = adopt(g_memory_input_stream_new_from_bytes(gbytes));
    g_bytes_unref(gbytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    const std::string type(content_type_for(path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    auto* headers = response_headers();
    // The header list replaces the response's own type, and with nosniff a
    // style sheet without its type is dropped: name the type here too.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(content_policy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_asset(request);
  }

  void serve_asset(WebKitURISchemeRequest* request) {
    // Only the program's own pages may read local files with fetch.
    const std::string reader =
        settings.dev_server_origin ? *settings.dev_server_origin : std::string(app_origin);
    const auto not_found = [&] { finish_not_found(request, reader); };
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri) != asset_origin) return not_found();
    std::string_view rest = std::string_view(uri).substr(asset_origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto requested = path_of_asset_request(rest);
    if (!requested) return not_found();
    auto resolved = assets.resolve(*requested);
    if (!resolved) return not_found();
    std::error_code error;
    const auto size = std::filesystem::file_size(*resolved, error);
    if (error) return not_found();
    auto file = adopt(g_file_new_for_path(resolved->c_str()));
    auto stream = adopt(g_file_read(file.get(), nullptr, nullptr));
    if (!stream) return not_found();
    auto response = adopt(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    const std::string type(content_type_for(resolved->filename().string()));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    auto* headers = response_headers();
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", reader.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // ---- the bridge

  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<Impl*>(data)->receive(content, message, reply);
    return TRUE;
  }

  void receive(WebKitUserContentManager* content, JSCValue* message,
               WebKitScriptMessageReply* reply) {
    Window* window = find(content);
    // Sub-frames and pages of other origins may reach the handler object, but
    // only the top frame's own script knows the window's token.
    if (!window || !jsc_value_is_object(message) ||
        string_property(message, "token") != window->token ||
        !is_own_page(webkit_web_view_get_uri(window->view) ? webkit_web_view_get_uri(window->view)
                                                           : "")) {
      webkit_script_message_reply_return_error_message(reply, "bridge call refused");
      return;
    }
    auto channel = std::make_shared<ReplyChannel>(reply);
    const std::string kind = string_property(message, "kind");
    if (kind == "emit") return receive_emit(*window, message, *channel);
    if (kind != "invoke") return channel->send(false, json_string("unknown bridge message"));

    BridgeCall call;
    call.window_label = window->label;
    call.command = string_property(message, "cmd");
    call.arguments_json = string_property(message, "args");
    call.raw_body = bool_property(message, "raw");
    if (call.arguments_json.empty()) call.arguments_json = "{}";
    if (!may_call(*window, call.command)) {
      return channel->send(false, json_string("Command " + call.command +
                                              " is not allowed in window " + window->label));
    }
    call.settle = [channel](bool ok, std::string json_text) {
      channel->send(ok, std::move(json_text));
    };
    dispatch(std::move(call));
  }

  bool may_call(const Window& window, std::string_view command) const {
    if (window.access == CommandAccess::every_command) return true;
    const auto& allowed = settings.allowed_commands;
    return std::find(allowed.begin(), allowed.end(), command) != allowed.end();
  }

  void receive_emit(Window& window, JSCValue* message, ReplyChannel& channel) {
    const std::string event = string_property(message, "event");
    std::string payload = string_property(message, "payload");
    if (payload.empty()) payload = "null";
    if (is_null_property(message, "target")) {
      emit(std::nullopt, event, payload);
    } else {
      emit(string_property(message, "target"), event, payload);
    }
    (void)window;
    channel.send(true, "null");
  }

  // A synchronous command may run a nested loop (the file dialog); calls that
  // come in meanwhile wait, so that commands never overlap on this thread.
  void dispatch(BridgeCall call) {
    if (dispatch_depth > 0) {
      waiting_calls.push_back(std::move(call));
      return;
    }
    ++dispatch_depth;
    handler(std::move(call));
    while (!waiting_calls.empty()) {
      auto next = std::move(waiting_calls.front());
      waiting_calls.pop_front();
      handler(std::move(next));
    }
    --dispatch_depth;
  }

  void emit(std::optional<std::string_view> target, std::string_view event,
            std::string_view payload_json) {
    for (const auto& w : windows) {
      if (target && w->label != *target) continue;
      deliver(*w, event, payload_json);
    }
  }

  // The payload goes in as an argument, never as script text.
  static void deliver(Window& window, std::string_view event, std::string_view payload_json) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "event",
                                g_variant_new_string(std::string(event).c_str()));
    g_variant_dict_insert_value(&arguments, "payload",
                                g_variant_new_string(std::string(payload_json).c_str()));
    webkit_web_view_call_async_javascript_function(
        window.view,
        "const bridge = window.__QUORVANE__; if (bridge) bridge.__deliver(event, payload);", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // ---- navigation

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The one place that tells the top frame's own document from a frame's:
      // the top frame only ever shows the program's pages.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          !self->is_own_page(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!self->may_navigate(action, uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // Frames may show local documents, generated documents and embedded players;
  // a click or form that would take a frame to the web is refused. The top
  // frame is held to the program's own pages in on_load_changed.
  bool may_navigate(WebKitNavigationAction* action, std::string_view uri) const {
    if (is_own_page(uri)) return true;
    if (uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:") ||
        origin_of(uri) == asset_origin) {
      return true;
    }
    if (!uri.starts_with("https://") && !uri.starts_with("http://")) return false;
    const auto type = webkit_navigation_action_get_navigation_type(action);
    return type == WEBKIT_NAVIGATION_TYPE_OTHER &&
           !webkit_navigation_action_is_user_gesture(action);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (!self->is_own_page(uri ? uri : "")) {
      // Stopped before it commits. A load that committed all the same is
      // replaced by the program's own page once this signal has returned:
      // a new load begun inside the load's own signal is sometimes dropped.
      if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
        webkit_web_view_stop_loading(view);
      } else {
        self->return_to_start_page(view);
      }
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    for (auto& w : self->windows) {
      if (w->view != view || w->page_ready) continue;
      w->page_ready = true;
      if (w->label != "main") continue;
      auto callbacks = std::move(self->ready_callbacks);
      for (auto& callback : callbacks) callback();
    }
  }

  struct StartPageReturn {
    Impl* shell;
    WebKitWebView* view;  // referenced until the idle call has run
  };

  void return_to_start_page(WebKitWebView* view) {
    auto* pending = new StartPageReturn{this, WEBKIT_WEB_VIEW(g_object_ref(view))};
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<StartPageReturn> pending(static_cast<StartPageReturn*>(data));
          const char* current = webkit_web_view_get_uri(pending->view);
          if (!pending->shell->is_own_page(current ? current : "")) {
            webkit_web_view_load_uri(pending->view, pending->shell->start_page().c_str());
          }
          g_object_unref(pending->view);
          return G_SOURCE_REMOVE;
        },
        pending);
  }

  // ---- windows

  Status open_window(const WindowOptions& options) {
    if (find(options.label)) {
      return fail("a window with label `" + options.label + "` already exists");
    }
    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = options.label;
    window->access = options.access;
    window->token = random_token();
    window->content = adopt(webkit_user_content_manager_new());

    BridgeScriptSettings script{window->label, window->token, page_origins()};
    auto user_script =
        webkit_user_script_new(bridge_script(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window->content.get(), user_script);
    webkit_user_script_unref(user_script);
    const std::string handler_name(bridge_handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window->content.get(), handler_name.c_str(), nullptr);
    g_signal_connect(window->content.get(),
                     ("script-message-with-reply-received::" + handler_name).c_str(),
                     G_CALLBACK(on_message), this);

    auto* web_settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(web_settings, TRUE);
    webkit_settings_set_enable_developer_extras(web_settings,
                                                settings.dev_server_origin.has_value());
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings,
                                                                settings.console_to_stderr);
    window->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                     window->content.get(), "settings", web_settings, "is-controlled-by-automation",
                     settings.automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), this);
    record_dropped_files(window->view,
                         [this](const std::string& path) { assets.allow_file(path); });
    // Pages may not close their window; the automation session may.
    if (settings.automation) {
      g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
    }

    window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->widget), options.title.c_str());
    gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));
    restore_state(*window, options);
    g_signal_connect(window->widget, "configure-event", G_CALLBACK(on_configure), window.get());
    g_signal_connect(window->widget, "window-state-event", G_CALLBACK(on_window_state),
                     window.get());
    g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(window->widget, "destroy", G_CALLBACK(on_destroy), window.get());

    webkit_web_view_load_uri(window->view, start_page().c_str());
    Window& shown = *window;
    windows.push_back(std::move(window));
    gtk_widget_show_all(shown.widget);
    if (shown.state.maximized) gtk_window_maximize(GTK_WINDOW(shown.widget));
    if (shown.state.fullscreen) gtk_window_fullscreen(GTK_WINDOW(shown.widget));
    return {};
  }

  // A saved position is used only when the window would lie on a monitor;
  // a window is always shown, since a hidden one could not be brought back.
  void restore_state(Window& window, const WindowOptions& options) {
    auto* gtk_window = GTK_WINDOW(window.widget);
    window.state.width = static_cast<std::uint32_t>(options.width);
    window.state.height = static_cast<std::uint32_t>(options.height);
    auto saved = states.find(window.label);
    if (saved == states.end() || saved->second.width == 0 || saved->second.height == 0) {
      gtk_window_set_default_size(gtk_window, options.width, options.height);
      return;
    }
    window.state = saved->second;
    window.state.visible = true;
    gtk_window_set_default_size(gtk_window, static_cast<int>(window.state.width),
                                static_cast<int>(window.state.height));
    gtk_window_set_decorated(gtk_window, window.state.decorated);
    const bool elsewhere = window.state.maximized || window.state.fullscreen;
    const int x = elsewhere ? window.state.prev_x : window.state.x;
    const int y = elsewhere ? window.state.prev_y : window.state.y;
    if (on_some_monitor(x, y, static_cast<int>(window.state.width),
                        static_cast<int>(window.state.height))) {
      gtk_window_move(gtk_window, x, y);
    }
  }

  static bool on_some_monitor(int x, int y, int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    const GdkRectangle wanted{x, y, width, height};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return true;
    }
    return false;
  }

  static void capture(Window& window) {
    auto* gtk_window = GTK_WINDOW(window.widget);
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    window.state.x = x;
    window.state.y = y;
    if (!window.state.maximized && !window.state.fullscreen) {
      int width = 0, height = 0;
      gtk_window_get_size(gtk_window, &width, &height);
      window.state.width = static_cast<std::uint32_t>(std::max(width, 1));
      window.state.height = static_cast<std::uint32_t>(std::max(height, 1));
      window.state.prev_x = x;
      window.state.prev_y = y;
    }
    window.state.visible = gtk_widget_get_visible(window.widget);
    window.state.decorated = gtk_window_get_decorated(gtk_window);
  }

  void schedule_save(Window& window) {
    if (window.save_timer) return;
    window.save_timer = g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Window*>(data);
          w->save_timer = 0;
          w->shell->save(*w);
          return G_SOURCE_REMOVE;
        },
        &window);
  }

  void save(Window& window) {
    states[window.label] = window.state;
    if (auto written = write_window_states(settings.window_state_file, states); !written) {
      std::fprintf(stderr, "[window_state] cannot write %s: %s\n",
                   settings.window_state_file.c_str(), written.error().c_str());
    }
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    capture(*window);
    window->shell->schedule_save(*window);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    capture(*window);
    window->shell->schedule_save(*window);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    capture(*window);
    return FALSE;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    capture(*window);
    gtk_widget_destroy(window->widget);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->close(*window);
  }

  void close(Window& window) {
    if (window.save_timer) g_source_remove(window.save_timer);
    window.save_timer = 0;
    save(window);
    std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
    if (windows.empty()) quit(exit_requested ? exit_status : 0);
  }

  void quit(int status) {
    exit_status = status;
    exit_requested = true;
    if (loop_running) gtk_main_quit();
  }

  // ---- automation

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->settings.application_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(self->settings.version_major),
                                        static_cast<guint64>(self->settings.version_minor),
                                        static_cast<guint64>(self->settings.version_micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* main = self->find("main");
    return main ? main->view : nullptr;
  }

  // ---- dialogs

  std::optional<std::string> pick_file(std::string_view label,
                                       const std::vector<FileFilter>& filters) {
    Window* parent = find(label);
    if (!parent) parent = find("main");
    auto dialog =
        adopt(gtk_file_chooser_native_new(nullptr, parent ? GTK_WINDOW(parent->widget) : nullptr,
                                          GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    for (const auto& filter : filters) {
      auto* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        std::string pattern = "*.";
        for (char c : extension) {
          // Extensions match in either case.
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog.get()), gtk_filter);
    }
    const int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get()));
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get()));
    if (!name) return std::nullopt;
    std::string path = name;
    g_free(name);
    assets.allow_file(path);
    files::remember_chosen_file(path);
    return path;
  }
};

namespace {

// Runs `work` on the main thread and answers its result; from another thread
// it waits for the main loop to run it.
template <class Work>
auto on_interface_thread(Work work) -> decltype(work()) {
  if (on_main_thread()) return work();
  std::promise<decltype(work())> done;
  auto answer = done.get_future();
  post_to_main([&] { done.set_value(work()); });
  return answer.get();
}

class GtkApplicationHandle final : public ApplicationHandle {
 public:
  GtkApplicationHandle(Shell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  std::string window_label() const override { return label_; }

  void emit(std::string_view event, std::string payload_json) override {
    post_to_main([&shell = shell_, event = std::string(event), payload = std::move(payload_json)] {
      shell.emit(std::nullopt, event, payload);
    });
  }

  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    post_to_main([&shell = shell_, label = std::string(label), event = std::string(event),
                  payload = std::move(payload_json)] { shell.emit(label, event, payload); });
  }

  void run_on_interface_thread(std::function<void()> work) override {
    post_to_main(std::move(work));
  }

  // From a worker the dialog is shown on the main thread and waited for.
  std::optional<std::string> pick_file(const std::vector<FileFilter>& filters) override {
    return on_interface_thread([&] { return shell_.pick_file(label_, filters); });
  }

  void request_exit(int status) override { shell_.request_exit(status); }

  Status open_window(std::string_view label, std::string_view title, int width,
                     int height) override {
    const WindowOptions options{std::string(label), std::string(title), width, height,
                                CommandAccess::allow_list};
    return on_interface_thread([&] { return shell_.open_window(options); });
  }

  bool focus_window(std::string_view label) override {
    return on_interface_thread([&] { return shell_.focus_window(label); });
  }

 private:
  Shell& shell_;
  std::string label_;
};

}  // namespace

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
}

Shell::~Shell() = default;

Result<std::unique_ptr<Shell>> Shell::create(ShellSettings settings, CallHandler handler) {
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  adopt_main_thread();
  auto impl = std::make_unique<Impl>(std::move(settings), std::move(handler));
  impl->states = read_window_states(impl->settings.window_state_file);
  impl->context = adopt(webkit_web_context_new());
  auto* context = impl->context.get();
  auto* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "app", Impl::serve_app, impl.get(), nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", Impl::serve_asset, impl.get(), nullptr);
  if (impl->settings.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(Impl::on_automation_started),
                     impl.get());
  }
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Status Shell::open_window(const WindowOptions& options) {
  return impl_->open_window(options);
}

bool Shell::has_window(std::string_view label) const {
  return impl_->find(label) != nullptr;
}

bool Shell::focus_window(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return false;
  gtk_window_present(GTK_WINDOW(window->widget));
  return true;
}

void Shell::emit(std::optional<std::string_view> target, std::string_view event,
                 std::string_view payload_json) {
  impl_->emit(target, event, payload_json);
}

std::optional<std::string> Shell::pick_file(std::string_view label,
                                            const std::vector<FileFilter>& filters) {
  return impl_->pick_file(label, filters);
}

int Shell::run() {
  if (impl_->exit_requested) return impl_->exit_status;
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  return impl_->exit_status;
}

void Shell::request_exit(int status) {
  post_to_main([impl = impl_.get(), status] { impl->quit(status); });
}

std::shared_ptr<ApplicationHandle> Shell::application_handle(std::string label) {
  return std::make_shared<GtkApplicationHandle>(*this, std::move(label));
}

void Shell::on_first_page_ready(std::function<void()> callback) {
  impl_->ready_callbacks.push_back(std::move(callback));
}

}  // namespace quorvane::shell
