#pragma once
// The fake Cloudflare API (tests/fakes/cloudflare_api/server.mjs) run by node for
// one test: started on a free loopback port, looked into through /__state and
// /__seed, ended with the test.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "platform/http/http_client.hpp"

extern char** environ;

namespace quorvane::testing {

class FakeCloudflareApi {
 public:
  explicit FakeCloudflareApi(std::string token, int accounts = 1) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::string script =
        std::string(QUORVANE_SOURCE_DIR) + "/tests/fakes/cloudflare_api/server.mjs";
    // The argument array takes non-const char pointers, so these strings are named locals that
    // must outlive the spawn call.
    std::string program = "node";
    std::string flag = "--token";
    std::string accounts_flag = "--accounts";
    std::string account_count = std::to_string(accounts);
    char* argv[] = {program.data(),       script.data(),        flag.data(), token.data(),
                    accounts_flag.data(), account_count.data(), nullptr};
    EXPECT_EQ(::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // Blocks until the child has printed its line. The parent closed its own write end first, so a
    // child that exits without printing ends the loop instead of hanging it.
    std::string line;
    char c = 0;
    while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipe_ends[0]);
    // atoi stops at the blank: "4001 4002" gives port 4001 and worker port 4002, while "4001"
    // alone leaves the worker port 0.
    port_ = std::atoi(line.c_str());
    const std::size_t space = line.find(' ');
    worker_port_ = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    EXPECT_GT(port_, 0) << "the fake API printed: " << line;
  }
  ~FakeCloudflareApi() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same child twice.
  FakeCloudflareApi(const FakeCloudflareApi&) = delete;
  FakeCloudflareApi& operator=(const FakeCloudflareApi&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string base_url() const { return origin() + "/client/v4"; }
  // Where the deployed Workers answer, each below its own script name.
  std::string worker_origin() const { return "http://127.0.0.1:" + std::to_string(worker_port_); }

  // A failed request or an unparsable body gives a default json::Value, the failed request also an
  // expectation failure.
  json::Value state() const {
    http::HttpClient client;
    auto response = client.send({.url = origin() + "/__state"});
    EXPECT_TRUE(response.has_value());
    return response ? json::parse(response->body).value_or(json::Value()) : json::Value();
  }
  // {"tokenLifetime": seconds or null, "requestBudget": n or null, "requestWindow": seconds}
  void limits(const std::string& json_text) const {
    http::HttpClient client;
    auto response =
        client.send({.method = "POST", .url = origin() + "/__fake/limits", .body = json_text});
    EXPECT_TRUE(response && response->status == 200);
  }
  void seed(const std::string& json_text) const {
    http::HttpClient client;
    auto response = client.send({.method = "POST", .url = origin() + "/__seed", .body = json_text});
    EXPECT_TRUE(response && response->status == 200);
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  int worker_port_ = 0;
};

}  // namespace quorvane::testing
