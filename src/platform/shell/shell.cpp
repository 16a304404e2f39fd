/*
 * Drives the windows from opening to exit. open_window builds a Window record, its web view and
 * its GTK signals; page messages come back through the content manager, are matched to their
 * window and then go either to emit or to the call queue. Move, resize and state events refresh
 * the record's geometry, which a short timer writes to disk. Destroying a window saves it a last
 * time and drops its record, and dropping the last record ends the loop. The records are shared by
 * all these steps without a lock, so they belong to the main thread, and request_exit posts its
 * work there.
 */
#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

#include "files/chosen_files.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/asset_paths.hpp"
#include "platform/shell/automation.hpp"
#include "platform/shell/bridge_channel.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/desktop_identity.hpp"
#include "platform/shell/dropped_files.hpp"
#include "platform/shell/file_dialogs.hpp"
#include "platform/shell/gobject_ptr.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/navigation_guard.hpp"
#include "platform/shell/uri_schemes.hpp"
#include "platform/shell/window_geometry.hpp"
#include "platform/shell/window_state.hpp"

namespace quorvane::shell {

// Signal handlers, scheme handlers and the automation callback keep plain pointers into this
// object, so it stays at one heap address; moving the unique_ptr that owns it leaves them valid.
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
    // Zero means that no save is pending; otherwise it is the GLib source that close has to remove
    // before the Window goes away.
    guint save_timer = 0;
    bool page_ready = false;
    std::optional<CloseQuestion> close_question;
  };

  // Order matters from here on: pages, assets and schemes are built from the members above them,
  // and schemes keeps a reference to assets. The context comes after schemes, so it is released
  // before the object its scheme handlers point to.
  ShellSettings settings;
  PageOrigins pages;
  AssetScope assets;
  UriSchemes schemes;
  GObjectPtr<WebKitWebContext> context;
  WindowStates states;
  // Held by pointer because GTK signals and the save timer carry raw Window addresses, which must
  // survive growth of the vector and the erasing of other entries.
  std::vector<std::unique_ptr<Window>> windows;
  int exit_status = 0;
  bool loop_running = false;
  bool exit_requested = false;
  CallQueue calls;
  std::vector<std::function<void()>> ready_callbacks;

  explicit Impl(ShellSettings s, CallHandler h)
      : settings(std::move(s)),
        pages(settings.dev_server_origin.value_or(std::string())),
        assets(settings.asset_roots),
        schemes(settings.files, assets, pages.page_origin()),
        calls(std::move(h)) {}

  Window* find(std::string_view label) const {
    for (const auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }

  // Each window gets its own content manager, so the manager that delivered a message identifies
  // the sender without relying on anything the page says.
  Window* find(WebKitUserContentManager* content) const {
    for (const auto& w : windows) {
      if (w->content.get() == content) return w.get();
    }
    return nullptr;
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
    auto read = read_bridge_message(message);
    // Sub-frames and pages of other origins may reach the handler object, but
    // only the top frame's own script knows the window's token.
    if (!window || !read || read->token != window->token ||
        !pages.is_own_page(uri_text(webkit_web_view_get_uri(window->view)))) {
      webkit_script_message_reply_return_error_message(reply, "bridge call refused");
      return;
    }
    // Shared, since the settle function handed to the queue below keeps the channel alive after
    // this function has returned.
    auto channel = std::make_shared<ReplyChannel>(reply);
    if (read->kind == BridgeMessageKind::emit) {
      emit(read->target, read->event, read->payload_json);
      return channel->send(true, "null");
    }
    if (read->kind != BridgeMessageKind::invoke) {
      return channel->send(false, error_value_json("unknown bridge message"));
    }
    if (!may_call(*window, read->command)) {
      return channel->send(false, error_value_json("Command " + read->command +
                                                   " is not allowed in window " + window->label));
    }
    calls.dispatch(BridgeCall{
        window->label, std::move(read->command), std::move(read->arguments_json), read->raw_body,
        [channel](bool ok, std::string json_text) { channel->send(ok, std::move(json_text)); }});
  }

  // The names must match exactly, and an empty list allows nothing to an allow_list window.
  bool may_call(const Window& window, std::string_view command) const {
    if (window.access == CommandAccess::every_command) return true;
    const auto& allowed = settings.allowed_commands;
    return std::find(allowed.begin(), allowed.end(), command) != allowed.end();
  }

  void emit(std::optional<std::string_view> target, std::string_view event,
            std::string_view payload_json) {
    // Without a target every window gets the event; a target that no window bears delivers nothing
    // and reports nothing.
    for (const auto& w : windows) {
      if (target && w->label != *target) continue;
      deliver_event(w->view, event, payload_json);
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (!self->pages.is_own_page(uri_text(webkit_web_view_get_uri(view)))) return;
    for (auto& w : self->windows) {
      // page_ready is never reset, so a reload of the same window does not count as a first page
      // again.
      if (w->view != view || w->page_ready) continue;
      w->page_ready = true;
      if (w->label != "main") continue;
      // The list is moved out before the calls, so each callback runs once, and one that registers
      // another callback does not change the vector being walked.
      auto callbacks = std::move(self->ready_callbacks);
      for (auto& callback : callbacks) callback();
    }
  }

  // ---- windows

  Status open_window(const WindowOptions& options) {
    assert(on_main_thread());
    // Labels have to be unique: lookups stop at the first match, and the saved geometry is keyed
    // by label.
    if (find(options.label)) {
      return fail("a window with label `" + options.label + "` already exists");
    }
    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = options.label;
    window->access = options.access;
    window->token = new_bridge_token();
    window->content = make_bridge_content(
        BridgeScriptSettings{window->label, window->token, pages.origins(), settings.version},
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
    // The view holds its own reference to the settings, so the one from webkit_settings_new is
    // given back here.
    g_object_unref(web_settings);
    // The guard and the load handler are connected before the first load begins further down, so
    // that load already passes through them.
    guard_navigation(window->view, pages);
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
    auto saved = states.find(window->label);
    // A label without a saved record passes nullopt and gets the size from the options. The
    // returned state also tells, after the window is shown, whether to maximize or go fullscreen.
    window->state = restore_geometry(
        GTK_WINDOW(window->widget),
        saved == states.end() ? std::nullopt : std::optional<WindowState>(saved->second),
        options.width, options.height);
    g_signal_connect(window->widget, "configure-event", G_CALLBACK(on_configure), window.get());
    g_signal_connect(window->widget, "window-state-event", G_CALLBACK(on_window_state),
                     window.get());
    g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(window->widget, "destroy", G_CALLBACK(on_destroy), window.get());

    webkit_web_view_load_uri(window->view, pages.start_page().c_str());
    // The move below transfers only the unique_ptr; the Window stays where it is, so this
    // reference and the pointers given to the signals remain good.
    Window& shown = *window;
    windows.push_back(std::move(window));
    gtk_widget_show_all(shown.widget);
    if (shown.state.maximized) gtk_window_maximize(GTK_WINDOW(shown.widget));
    if (shown.state.fullscreen) gtk_window_fullscreen(GTK_WINDOW(shown.widget));
    return {};
  }

  static void capture(Window& window) { capture_geometry(GTK_WINDOW(window.widget), window.state); }

  // Gathers a burst of events into one write. The first event starts the timer and later ones
  // neither restart nor extend it: with events at 0, 100 and 400 ms, a single save comes at about
  // 500 ms and writes the state left by the last of them.
  void schedule_save(Window& window) {
    if (window.save_timer) return;
    window.save_timer = g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Window*>(data);
          // Cleared first because returning G_SOURCE_REMOVE ends this source; close must not try
          // to remove it again, and the next event must be able to start a new one.
          w->save_timer = 0;
          w->shell->save(*w);
          return G_SOURCE_REMOVE;
        },
        &window);
  }

  // Writes the whole map, so records of windows that are closed or not opened in this run are
  // kept. A failed write is only reported, and the new state stays in memory for the next save.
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
    // The flags are updated before the capture because capture_geometry reads them to decide
    // whether the present size and position are the normal ones.
    window->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    capture(*window);
    window->shell->schedule_save(*window);
    return FALSE;
  }

  // Answering TRUE keeps the window.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->close_question && !confirm_close(*window)) return TRUE;
    // Captured now, while the widget still exists; the destroy handler that follows saves this
    // state without asking the widget again.
    capture(*window);
    return FALSE;
  }

  // The question as a modal dialog over the window; keeping the window open is
  // the default answer, also for Escape and the dialog's own close.
  static bool confirm_close(Window& window) {
    // A copy, because gtk_dialog_run spins a nested loop in which ask_before_closing may replace
    // or clear the window's question.
    const CloseQuestion question = *window.close_question;
    // The message goes through "%s" so that a percent sign in it is shown as text and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window.widget), GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               question.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
  }

  // gtk_widget_destroy emits no delete-event, so this path skips the close question and has to
  // capture the geometry itself.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    capture(*window);
    gtk_widget_destroy(window->widget);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->close(*window);
  }

  // The timer goes first because it holds a pointer to this Window, and the save comes before the
  // erase because it reads the record. After the erase `window` refers to a destroyed object and
  // must not be used.
  void close(Window& window) {
    if (window.save_timer) g_source_remove(window.save_timer);
    window.save_timer = 0;
    save(window);
    std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
    // A status already requested survives the closing of the last window: after quit(3) it stays
    // 3, while a plain close gives 0.
    if (windows.empty()) quit(exit_requested ? exit_status : 0);
  }

  void quit(int status) {
    exit_status = status;
    exit_requested = true;
    // Outside the loop there is nothing to stop; the request is only recorded, and run then
    // returns at once with the status.
    if (loop_running) gtk_main_quit();
  }
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() = default;

Result<std::unique_ptr<Shell>> Shell::create(ShellSettings settings, CallHandler handler) {
  int argc = 0;
  char** argv = nullptr;
  if (!settings.application_id.empty()) set_program_identity(settings.application_id);
  if (!gtk_init_check(&argc, &argv)) {
    // g_getenv gives null when the variable is unset, which the message below turns into empty
    // text.
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  adopt_main_thread();
  auto impl = std::make_unique<Impl>(std::move(settings), std::move(handler));
  impl->states = read_window_states(impl->settings.window_state_file);
  if (impl->settings.application_id.empty()) {
    impl->context = adopt(webkit_web_context_new());
  } else {
    impl->context =
        adopt(new_web_context(impl->settings.application_id, impl->settings.web_data_folder));
    set_default_window_icon(impl->settings.application_id);
  }
  auto* context = impl->context.get();
  // The schemes are registered before any window can exist, so the first page load already finds
  // its handler.
  impl->schemes.register_on(context);
  if (impl->settings.automation) {
    const AutomationInfo info{impl->settings.application_name, impl->settings.version_major,
                              impl->settings.version_minor, impl->settings.version_micro};
    // The view is looked up on each call, not stored, because the main window may not be open yet
    // or may already be gone; null then says so.
    allow_automation(context, info, [self = impl.get()]() -> WebKitWebView* {
      Impl::Window* main = self->find("main");
      return main ? main->view : nullptr;
    });
  }
  // The constructor is private, so std::make_unique could not call it.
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

// Passing nullopt removes an earlier question, and the next close request then goes through
// without a dialog.
void Shell::ask_before_closing(std::string_view label, std::optional<CloseQuestion> question) {
  if (auto* window = impl_->find(label)) window->close_question = std::move(question);
}

void Shell::emit(std::optional<std::string_view> target, std::string_view event,
                 std::string_view payload_json) {
  impl_->emit(target, event, payload_json);
}

std::optional<std::string> Shell::pick_file(std::string_view label,
                                            const std::vector<FileFilter>& filters) {
  auto* parent = impl_->find(label);
  // An unknown label falls back to the main window, and without that one the dialog opens with no
  // parent.
  if (!parent) parent = impl_->find("main");
  auto path = run_open_file_dialog(parent ? GTK_WINDOW(parent->widget) : nullptr, filters);
  // The picked file may then be shown through the asset scheme.
  if (!path) return path;
  impl_->assets.allow_file(*path);
  files::remember_chosen_file(*path);
  return path;
}

int Shell::run() {
  if (impl_->exit_requested) return impl_->exit_status;
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  return impl_->exit_status;
}

void Shell::request_exit(int status) {
  // The posted task carries a plain pointer, so the Shell must still exist when the main thread
  // runs it.
  post_to_main([impl = impl_.get(), status] { impl->quit(status); });
}

std::shared_ptr<ApplicationHandle> Shell::application_handle(std::string label) {
  return make_application_handle(*this, std::move(label));
}

// Callbacks wait for the window labelled "main", so register them before its page has finished
// loading.
void Shell::on_first_page_ready(std::function<void()> callback) {
  impl_->ready_callbacks.push_back(std::move(callback));
}

}  // namespace quorvane::shell
