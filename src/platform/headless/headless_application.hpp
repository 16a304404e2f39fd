#pragma once
// An ApplicationHandle without windows, for tests of the dispatcher and of
// command bodies.
//
//   auto application = std::make_shared<HeadlessApplication>();
//   application->set_picked_file("/tmp/x/photo.png");   // what pick_file answers
//   ... dispatch a call whose `application` is this handle ...
//   application->run_interface_work();                   // drive queued work
//   application->events();                               // what was emitted
//
// Interface-thread work runs inline (on the caller's thread, at once) in the
// default mode. In the queued mode it waits until the test calls
// run_interface_work(), as a real event loop would run it later; a test thread
// that plays the interface thread can call wait_for_interface_work() first.
// Windows opened through open_window are only recorded. Every member is
// callable from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/application/application.hpp"

namespace quorvane {

struct OpenedWindow {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int focus_count = 0;
};

struct EmittedEvent {
  std::string target;  // the window label for emit_to, empty for emit to every window
  std::string event;
  std::string payload_json;
};

class HeadlessApplication final : public ApplicationHandle {
 public:
  enum class InterfaceWork { inline_now, queued };

  explicit HeadlessApplication(InterfaceWork mode = InterfaceWork::inline_now,
                               std::string window_label = "main");

  std::string window_label() const override { return window_label_; }
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void run_on_interface_thread(std::function<void()> work) override;
  // Answers the preset path (none until one is set, as a cancelled dialog);
  // records the filters it was asked with.
  std::optional<std::string> pick_file(const std::vector<FileFilter>& filters) override;
  void request_exit(int status) override;
  // Records the window; fails like the shell when `label` is already open.
  Status open_window(std::string_view label, std::string_view title, int width,
                     int height) override;
  // True for a window opened here (focus requests are counted per label).
  bool focus_window(std::string_view label) override;
  // Records the question; close_question() answers the last one.
  void ask_before_closing(std::optional<CloseQuestion> question) override;

  void set_picked_file(std::optional<std::string> path);

  // Runs the queued interface work, also work queued meanwhile; answers how
  // many items ran.
  std::size_t run_interface_work();
  // Waits until some interface work is queued or `timeout` passes; answers
  // whether work is queued.
  bool wait_for_interface_work(std::chrono::milliseconds timeout);

  std::vector<EmittedEvent> events() const;
  std::vector<std::vector<FileFilter>> pick_file_requests() const;
  std::optional<int> exit_status() const;
  std::vector<OpenedWindow> windows() const;
  std::optional<CloseQuestion> close_question() const;

 private:
  const InterfaceWork mode_;
  const std::string window_label_;
  mutable std::mutex mutex_;
  std::condition_variable work_queued_;
  std::deque<std::function<void()>> interface_work_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> picked_file_;
  std::vector<std::vector<FileFilter>> pick_file_requests_;
  std::optional<int> exit_status_;
  std::vector<OpenedWindow> windows_;
  std::optional<CloseQuestion> close_question_;
};

}  // namespace quorvane
