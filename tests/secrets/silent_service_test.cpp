// A session bus that accepts the connection and then never speaks: the
// credential-store commands must leave the calling (interface) thread at once,
// and answer their failure as soon as the connection fails.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/call_harness.hpp"
#include "main/dispatcher.hpp"

namespace quorvane {
namespace {

using testing::make_call;
using testing::Outcome;

// Listens on a socket of its own and keeps every connection open, unanswered.
class SilentBus {
 public:
  SilentBus() {
    folder_ =
        std::filesystem::temp_directory_path() / ("qv-silent-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "bus").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    acceptor_ = std::thread([this] {
      for (;;) {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        connections_.push_back(connection);
      }
    });
  }
  ~SilentBus() { hang_up(); }

  std::string address() const { return "unix:path=" + path_; }

  // Closes every connection and stops listening: the clients see the end.
  void hang_up() {
    std::lock_guard lock(hang_up_mutex_);
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
    acceptor_.join();
    for (int connection : connections_) ::close(connection);
    connections_.clear();
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<int> connections_;
  std::mutex hang_up_mutex_;
};

TEST(SilentSecretService, CommandsLeaveTheInterfaceThreadAndAnswerWhenTheBusFails) {
  SilentBus bus;
  // Before the first call: the library connects lazily, once per process.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::unsetenv("DISPLAY");

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"save_ai_keys_api", R"({"gemini":"typed-key","chatgpt":null})"},
      {"load_ai_keys_status_api", "{}"},
      {"save_secure_key_api", R"({"keyId":"feed_token","value":"typed"})"},
      {"load_secure_key_status_api", R"({"keyId":"feed_token"})"},
      {"save_project_api_token_api", R"({"projectName":"site","token":"t"})"},
      {"load_project_api_token_api", R"({"projectName":"site"})"},
  };
  // Should a call block its caller, the bus ends after a while so that the
  // test fails on the timing below instead of hanging.
  std::promise<void> dispatched;
  std::jthread watchdog([&bus, done = dispatched.get_future()]() mutable {
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) bus.hang_up();
  });
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (const auto& [command, arguments] : calls) {
    auto outcome = std::make_shared<Outcome>();
    CommandCall call = make_call(command, arguments, outcome);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(dispatch_command(call)) << command;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500))
        << command;
    outcomes.push_back(outcome);
  }
  dispatched.set_value();
  // The bus has not said a word: nothing can have been answered yet.
  for (std::size_t index = 0; index < calls.size(); ++index) {
    EXPECT_EQ(outcomes[index]->settle_count(), 0) << calls[index].first;
  }

  bus.hang_up();
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const auto& outcome = outcomes[index];
    ASSERT_TRUE(outcome->wait(std::chrono::seconds(10))) << calls[index].first;
    EXPECT_FALSE(outcome->ok()) << calls[index].first;
    EXPECT_NE(outcome->thread(), std::this_thread::get_id()) << calls[index].first;
    EXPECT_NE(outcome->json_text().find("Couldn't access platform secure storage: "),
              std::string::npos)
        << calls[index].first << ": " << outcome->json_text();
    EXPECT_EQ(outcome->json_text().find("typed"), std::string::npos) << calls[index].first;
  }
}

}  // namespace
}  // namespace quorvane
