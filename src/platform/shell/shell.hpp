#pragma once
// The windows of the program: GTK 3 windows holding WebKitGTK web views that
// show the compiled-in interface from app://localhost/, local files through
// asset://localhost/, the bridge that carries the page's calls and events, and
// the window state kept in `.window-state.json`.
//
// Every member function runs on the main thread unless it says otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application/application.hpp"
#include "platform/shell/embedded_files.hpp"
#include "support/result.hpp"

namespace quorvane::shell {

// One command call from a page, as the bridge hands it on. `settle` answers it
// exactly once, from any thread: ok with the value's JSON text, or a rejection
// with the JSON text of the error value (a JSON string holding the error text).
struct BridgeCall {
  std::string window_label;
  std::string command;
  std::string arguments_json;  // for a raw body: a JSON array of the bytes
  bool raw_body = false;
  std::function<void(bool ok, std::string json_text)> settle;
};

// Runs on the main thread for every call that the window may make. Calls that
// arrive while a handler runs (a dialog's nested loop) wait and come after it.
using CallHandler = std::function<void(BridgeCall call)>;

// What a window's page may call through the bridge.
enum class CommandAccess { every_command, allow_list };

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  CommandAccess access = CommandAccess::allow_list;
};

struct ShellSettings {
  std::string application_name;  // "quorvane"
  // "com.quorvane.app": the window's class and the name of WebKit's cache
  // folder; when empty, GTK's and WebKit's defaults stay.
  std::string application_id;
  std::filesystem::path web_data_folder;  // WebKit's storage
  std::string version;                    // "1.0.0", told to every window's interface
  int version_major = 0, version_minor = 0, version_micro = 0;
  FileTable files;
  std::filesystem::path window_state_file;
  std::vector<std::filesystem::path> asset_roots;
  // Commands a window with CommandAccess::allow_list may call.
  std::vector<std::string> allowed_commands;
  bool automation = false;
  // When set, pages come from this development server ("http://localhost:1420")
  // instead of the compiled-in files.
  std::optional<std::string> dev_server_origin;
  // Console messages of the pages go to standard error.
  bool console_to_stderr = false;
};

class Shell {
 public:
  // Initialises GTK; fails with "cannot open display: …" when there is none.
  // Reads the window-state file.
  static Result<std::unique_ptr<Shell>> create(ShellSettings settings, CallHandler handler);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens a window showing index.html. Fails when the label is taken.
  Status open_window(const WindowOptions& options);
  bool has_window(std::string_view label) const;
  // Brings the window forward; false when there is none.
  bool focus_window(std::string_view label);

  // A request to close the window `label` (its close button, the window
  // manager) asks `question` in a native dialog first and closes only when it
  // is confirmed; none closes at once. Nothing happens without such a window.
  void ask_before_closing(std::string_view label, std::optional<CloseQuestion> question);

  // Sends an event with its JSON payload to every window, or to the windows with
  // `target` as label.
  void emit(std::optional<std::string_view> target, std::string_view event,
            std::string_view payload_json);

  // The native open-file dialog over the window `label`, as a nested loop. The
  // picked file may then be shown through the asset scheme.
  std::optional<std::string> pick_file(std::string_view label,
                                       const std::vector<FileFilter>& filters);

  // Runs the event loop until the last window closes or an exit is requested;
  // answers the exit status.
  int run();
  // Ends the loop with `status`; callable from any thread.
  void request_exit(int status);

  // The application handle that the command bodies of a call from `label` get.
  std::shared_ptr<ApplicationHandle> application_handle(std::string label);

  // Answers once the first page of the window `label` has loaded; for
  // start-up measurements.
  void on_first_page_ready(std::function<void()> callback);

 private:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::shell
