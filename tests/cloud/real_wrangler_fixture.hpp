#pragma once
// The real pinned wrangler against the fake Cloudflare API: the real npx on
// PATH (behind a recording shim that keeps each call's arguments), the fake's
// address and token in the environment, the login's browser played by
// tests/fakes/xdg_open, and a temporary home as the folder the program was
// started from.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_fixture.hpp"
#include "cloud/fake_cloudflare_api.hpp"
#include "cloud/login_process.hpp"
#include "platform/http/http_client.hpp"

namespace quorvane::testing {

inline constexpr std::string_view fake_cloud_token = "test-token-0123456789";

class LoginPortLock {
 public:
  LoginPortLock() {
    const auto path = std::filesystem::temp_directory_path() / "quorvane-tests-wrangler-login.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~LoginPortLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoginPortLock(const LoginPortLock&) = delete;
  LoginPortLock& operator=(const LoginPortLock&) = delete;

 private:
  int fd_ = -1;
};

class RealWranglerTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    // The fixture put the fake npx first: the real npx is wanted here.
    rest = rest.substr(rest.find(':') + 1);
    const std::string fakes = std::string(QUORVANE_SOURCE_DIR) + "/tests/fakes/";
    home.env().set("PATH", fakes + "recording_npx:" + fakes + "xdg_open:" + rest);
    home.env().set("RECORDING_NPX_REAL", real_npx(rest));
    home.env().set("RECORDING_NPX_LOG", argv_log().string());
    home.env().set("CLOUDFLARE_API_TOKEN", std::string(fake_cloud_token));
    // The whole profile lives in the temporary home, wrangler's own folders too.
    home.env().set("XDG_CONFIG_HOME", (home.root() / "config").string());
    home.env().set("XDG_CACHE_HOME", (home.root() / "cache").string());
    previous_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(home.root());
    start_cloud(1);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_folder_);
    CloudTest::TearDown();
  }

  // Starts the fake anew with `accounts` accounts and points every wrangler run at it.
  void start_cloud(int accounts) {
    cloud_.reset();
    cloud_ = std::make_unique<FakeCloudflareApi>(std::string(fake_cloud_token), accounts);
    home.env().set("CLOUDFLARE_API_BASE_URL", api().base_url());
    for (const auto& [name, route] : {std::pair{"WRANGLER_AUTH_URL", "/oauth2/auth"},
                                      std::pair{"WRANGLER_TOKEN_URL", "/oauth2/token"},
                                      std::pair{"WRANGLER_REVOKE_URL", "/oauth2/revoke"}}) {
      home.env().set(name, api().origin() + route);
    }
  }

  FakeCloudflareApi& api() { return *cloud_; }

  // Signs in through wrangler's browser login (played by tests/fakes/xdg_open)
  // instead of the API token of the environment, and waits until the login has
  // ended.
  void sign_in_through_browser() {
    home.env().set("CLOUDFLARE_API_TOKEN", std::nullopt);
    home.env().set("XDG_CONFIG_HOME", (home.root() / "config").string());
    take_login_port();
    auto started = call("run_wrangler_login", "{}");
    ASSERT_TRUE(started.ok) << started.error();
    wait_for_login_to_end();
  }

  void wait_for_login_to_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (cloud::running_login_process() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(cloud::running_login_process()) << "the login did not end";
    login_port_.reset();
  }

  // wrangler's browser login always listens on the same port (8976) for the
  // browser's answer, so two tests signing in at once make one of them fail:
  // the logins of every test process take turns through a lock file.
  void take_login_port() { login_port_.emplace(); }

  // The REST API as wrangler sees it, with the fake's token.
  http::HttpResponse rest(const std::string& method, const std::string& path,
                          std::optional<std::string> body = std::nullopt) {
    http::HttpClient client;
    auto response =
        client.send({.method = method,
                     .url = api().base_url() + path,
                     .headers = {{"Authorization", "Bearer " + std::string(fake_cloud_token)}},
                     .body = std::move(body)});
    EXPECT_TRUE(response.has_value()) << method << " " << path;
    return response.value_or(http::HttpResponse{});
  }

  static std::vector<json::Value> entries(const json::Value& state, const std::string& name) {
    const json::Value* list = state.find(name);
    return list && list->is_array() ? list->as_array() : std::vector<json::Value>{};
  }

  // The arguments of every npx call so far, oldest first.
  std::vector<std::vector<std::string>> npx_calls() const {
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> call;
    std::string argument;
    for (char c : read_file(argv_log())) {
      if (c == '\037') {
        call.push_back(std::exchange(argument, {}));
      } else if (c == '\036') {
        calls.push_back(std::exchange(call, {}));
      } else {
        argument += c;
      }
    }
    return calls;
  }

 private:
  std::filesystem::path argv_log() const { return home.root() / "npx-argv.log"; }

  static std::string real_npx(const std::string& path) {
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      const std::filesystem::path candidate =
          std::filesystem::path(path.substr(start, end - start)) / "npx";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    ADD_FAILURE() << "no npx on PATH";
    return "npx";
  }

  std::unique_ptr<FakeCloudflareApi> cloud_;
  std::filesystem::path previous_folder_;
  std::optional<LoginPortLock> login_port_;
};

}  // namespace quorvane::testing
