/*
 * Gives command bodies a view of the shell that is bound to one window's label and moves their
 * requests to the main thread. Events, queued work and close questions are posted and return at
 * once. The file dialog and the window calls need an answer, so they go through
 * on_interface_thread, which runs them directly or waits for the main thread.
 */
#include "platform/shell/application_handle.hpp"

#include <utility>

#include "platform/shell/main_thread.hpp"
#include "platform/tasks/interface_thread.hpp"

namespace quorvane::shell {
namespace {

class GtkApplicationHandle final : public ApplicationHandle {
 public:
  GtkApplicationHandle(Shell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  std::string window_label() const override { return label_; }

  void emit(std::string_view event, std::string payload_json) override {
    // Captures the shell and copies of the texts, not the handle. The job may run after the
    // caller's views are gone and after the handle itself is destroyed.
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
    // Capturing by reference is fine because this call does not return before the work has run.
    return on_interface_thread([&] { return shell_.pick_file(label_, filters); });
  }

  void request_exit(int status) override { shell_.request_exit(status); }

  Status open_window(std::string_view label, std::string_view title, int width,
                     int height) override {
    // Windows opened through a handle always get allow_list access; the caller has no say in it.
    const WindowOptions options{std::string(label), std::string(title), width, height,
                                CommandAccess::allow_list};
    return on_interface_thread([&] { return shell_.open_window(options); });
  }

  bool focus_window(std::string_view label) override {
    return on_interface_thread([&] { return shell_.focus_window(label); });
  }

  void ask_before_closing(std::optional<CloseQuestion> question) override {
    // The lambda is mutable so that the question can be moved on to the shell when the job runs.
    post_to_main([&shell = shell_, label = label_, question = std::move(question)]() mutable {
      shell.ask_before_closing(label, std::move(question));
    });
  }

 private:
  // Runs `work` at once on the main thread (a synchronous command's body runs
  // there); from a worker it hands it over and waits.
  template <class Work>
  auto on_interface_thread(Work work) -> decltype(work()) {
    // Needed to avoid a deadlock: the main thread would otherwise wait for a job that only it can
    // run.
    if (on_main_thread()) return work();
    return tasks::run_on_interface_thread_and_wait(*this, std::move(work));
  }

  Shell& shell_;
  std::string label_;
};

}  // namespace

std::shared_ptr<ApplicationHandle> make_application_handle(Shell& shell, std::string label) {
  return std::make_shared<GtkApplicationHandle>(shell, std::move(label));
}

}  // namespace quorvane::shell
