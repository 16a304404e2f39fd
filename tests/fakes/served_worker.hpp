#pragma once
// A test-only server of the generated Worker (see serve_worker.mjs).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "time_scale.hpp"

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace quorvane::fakes {

// The site's generated Worker under Miniflare on a loopback port:
// `node serve_worker.mjs <ui>` with its standard input held open; closing it
// ends the server. Only the child started here is ever signalled. `origin()`
// is empty when the server did not come up within a minute.
class ServedWorker {
 public:
  ServedWorker() {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string script = std::string(QUORVANE_SOURCE_DIR) + "/tests/fakes/serve_worker.mjs";
    const std::string ui = std::string(QUORVANE_SOURCE_DIR) + "/ui";
    std::vector<char*> argv = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(ui.c_str()), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    origin_ = read_line(testing::scaled(std::chrono::seconds(60)));
  }
  ~ServedWorker() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0) return;
    for (int waited = 0; waited < 100; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(50'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServedWorker(const ServedWorker&) = delete;
  ServedWorker& operator=(const ServedWorker&) = delete;

  const std::string& origin() const { return origin_; }

 private:
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(output_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string origin_;
};

}  // namespace quorvane::fakes
