#pragma once
// The running application as command bodies see it: events to the windows, the
// interface thread, dialogs and exiting. The shell implements it over GTK; tests
// use a headless implementation.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvane {

// What the window asks before it closes while work runs that a close would cut
// off; the texts come in the language of the window's page.
struct CloseQuestion {
  std::string message;
  std::string confirm_label;  // closes the window
  std::string cancel_label;   // keeps it open
};

struct FileFilter {
  std::string name;                     // shown in the dialog, e.g. "Images"
  std::vector<std::string> extensions;  // without dots, e.g. {"png", "jpg"}
};

class ApplicationHandle {
 public:
  virtual ~ApplicationHandle() = default;

  // Label of the window that made the call ("main", "preview").
  virtual std::string window_label() const = 0;

  // Sends an event with its JSON payload text to every window; callable from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends an event to the window with `label` only.
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string payload_json) = 0;

  // Runs `work` on the interface thread, soon; callable from any thread.
  virtual void run_on_interface_thread(std::function<void()> work) = 0;

  // The native open-file dialog; runs on the interface thread (a nested loop).
  // Answers the chosen path, or none when the dialog was cancelled.
  virtual std::optional<std::string> pick_file(const std::vector<FileFilter>& filters) = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void request_exit(int status) = 0;

  // Opens a further window showing the interface's page (`index.html`) at the
  // given inner size; callable from any thread. Fails with the shell's error
  // text, for example when a window with `label` exists. Its pages may call
  // only the short list of commands the preview needs.
  virtual Status open_window(std::string_view label, std::string_view title, int width,
                             int height) {
    (void)label, (void)title, (void)width, (void)height;
    return fail("this application cannot open windows");
  }
  // Brings the window `label` forward; false when there is none. Any thread.
  virtual bool focus_window(std::string_view label) {
    (void)label;
    return false;
  }
  // From now on a request to close the calling window asks `question` first and
  // closes only on its confirmation; none closes at once again. Any thread.
  virtual void ask_before_closing(std::optional<CloseQuestion> question) { (void)question; }
};

}  // namespace quorvane
