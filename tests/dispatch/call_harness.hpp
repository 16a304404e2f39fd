#pragma once
// Calls as the shell makes them, with a reply that records how it was settled.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "json/value.hpp"
#include "main/command_call.hpp"
#include "platform/headless/headless_application.hpp"
#include "time_scale.hpp"

namespace quorvane::testing {

// What a call's reply received; shared with the reply's settle function.
class Outcome {
 public:
  void settle(bool ok, std::string json_text) {
    std::lock_guard lock(mutex_);
    ++settle_count_;
    ok_ = ok;
    json_text_ = std::move(json_text);
    thread_ = std::this_thread::get_id();
    settled_.notify_all();
  }

  // Waits for the answer; false when none came within `timeout`.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, scaled(timeout), [this] { return settle_count_ > 0; });
  }

  int settle_count() const {
    std::lock_guard lock(mutex_);
    return settle_count_;
  }
  bool ok() const {
    std::lock_guard lock(mutex_);
    return ok_;
  }
  std::string json_text() const {
    std::lock_guard lock(mutex_);
    return json_text_;
  }
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  int settle_count_ = 0;
  bool ok_ = false;
  std::string json_text_;
  std::thread::id thread_;
};

inline CommandReply recording_reply(const std::shared_ptr<Outcome>& outcome) {
  return CommandReply(
      [outcome](bool ok, std::string text) { outcome->settle(ok, std::move(text)); });
}

inline std::shared_ptr<ApplicationHandle> headless() {
  return std::make_shared<HeadlessApplication>();
}

// A call of `command` whose arguments are the JSON text `arguments`.
inline CommandCall make_call(std::string command, std::string_view arguments,
                             const std::shared_ptr<Outcome>& outcome) {
  auto parsed = json::parse(arguments);
  EXPECT_TRUE(parsed.has_value()) << arguments;
  return CommandCall{std::move(command), parsed.value_or(json::Value()), headless(),
                     recording_reply(outcome)};
}

// The JSON string of a rejection text, as the reply carries it.
inline std::string rejection(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

}  // namespace quorvane::testing
