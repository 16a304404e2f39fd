/*
 * Answers the shell's window, event and dialog requests by writing them down in plain containers
 * guarded by one mutex, and the getters copy them out under that same mutex. Interface work takes
 * one of two paths fixed at construction: it runs inside the call, or it enters a deque that
 * run_interface_work() empties from the front. In both cases the mutex is free while the work
 * runs, because it is not recursive and the work may call back into this object.
 */
#include "platform/headless/headless_application.hpp"

#include <utility>

#include "files/chosen_files.hpp"

namespace quorvane {

HeadlessApplication::HeadlessApplication(InterfaceWork mode, std::string window_label)
    : mode_(mode), window_label_(std::move(window_label)) {}

void HeadlessApplication::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({"", std::string(event), std::move(payload_json)});
}

void HeadlessApplication::emit_to(std::string_view label, std::string_view event,
                                  std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
}

void HeadlessApplication::run_on_interface_thread(std::function<void()> work) {
  // mode_ is const, so it is read without the mutex.
  if (mode_ == InterfaceWork::inline_now) {
    work();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    interface_work_.push_back(std::move(work));
  }
  // Notified after the lock's scope ends, so a woken waiter need not block on a mutex still held
  // here.
  work_queued_.notify_all();
}

std::optional<std::string> HeadlessApplication::pick_file(const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  pick_file_requests_.push_back(filters);
  // As the shell does: the file the user chose may then be read.
  if (picked_file_) files::remember_chosen_file(*picked_file_);
  // The preset is not used up: later calls answer the same path until set_picked_file() changes
  // it.
  return picked_file_;
}

void HeadlessApplication::request_exit(int status) {
  std::lock_guard lock(mutex_);
  exit_status_ = status;
}

Status HeadlessApplication::open_window(std::string_view label, std::string_view title, int width,
                                        int height) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    // Labels stay unique, which lets focus_window() stop at its first match.
    if (window.label == label) return fail("a window labelled " + std::string(label) + " exists");
  }
  windows_.push_back({std::string(label), std::string(title), width, height, 0});
  return {};
}

bool HeadlessApplication::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& window : windows_) {
    if (window.label != label) continue;
    ++window.focus_count;
    return true;
  }
  return false;
}

void HeadlessApplication::ask_before_closing(std::optional<CloseQuestion> question) {
  std::lock_guard lock(mutex_);
  close_question_ = std::move(question);
}

std::optional<CloseQuestion> HeadlessApplication::close_question() const {
  std::lock_guard lock(mutex_);
  return close_question_;
}

std::vector<OpenedWindow> HeadlessApplication::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

void HeadlessApplication::set_picked_file(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  picked_file_ = std::move(path);
}

std::size_t HeadlessApplication::run_interface_work() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      // The test and the pop share one lock, so two draining threads cannot take the same item.
      // With two items queued and the first queueing a third, the answer is 3; work that always
      // queues itself again would keep this loop running.
      if (interface_work_.empty()) return ran;
      work = std::move(interface_work_.front());
      interface_work_.pop_front();
    }
    // Runs unlocked: the work may emit events or queue more work.
    work();
    ++ran;
  }
}

bool HeadlessApplication::wait_for_interface_work(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so work queued earlier answers true at once. The item
  // stays queued for run_interface_work().
  return work_queued_.wait_for(lock, timeout, [this] { return !interface_work_.empty(); });
}

std::vector<EmittedEvent> HeadlessApplication::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::vector<FileFilter>> HeadlessApplication::pick_file_requests() const {
  std::lock_guard lock(mutex_);
  return pick_file_requests_;
}

std::optional<int> HeadlessApplication::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace quorvane
