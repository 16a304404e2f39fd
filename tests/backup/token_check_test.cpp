// Whether the project's Worker takes the stored token, against a loopback
// Worker whose answers the cases script: a publish sets the Worker's secret
// again (a slow wrangler run) only when this says no, so a slow or failing
// answer must not read as a refusal.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "backup_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;
using namespace std::chrono_literals;

class TokenCheckTest : public BackupTest {
 protected:
  TokenCheckTest() {
    home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
    EXPECT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-token"));
  }

  // The answers to the first, second ... request; the last one repeats.
  void answer_with(std::vector<ServedResponse> answers) {
    std::lock_guard lock(mutex);
    scripted = std::move(answers);
    answered = 0;
  }

  bool check() {
    const Answer answer = call("check_worker_token_api", R"({"name":"site","subdomain":"sub"})");
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.ok && answer.value().as_bool();
  }

  std::mutex mutex;
  std::vector<ServedResponse> scripted;
  std::size_t answered = 0;

  LoopbackHttpServer worker{[this](const ReceivedRequest&) {
    std::lock_guard lock(mutex);
    const std::size_t index = std::min(answered++, scripted.size() - 1);
    return scripted[index];
  }};
};

TEST_F(TokenCheckTest, OnlyATokenAnswerOrARefusalEndsTheCheck) {
  const ServedResponse taken{.status = 200, .body = "[]"};
  const ServedResponse refused{.status = 401, .body = "Unauthorized"};
  const ServedResponse failing{.status = 503, .body = "worker restarting"};
  const ServedResponse limited{.status = 429, .body = "slow down"};
  // Longer than the first try waits; the server still answers it afterwards.
  ServedResponse slow = taken;
  slow.stall = 3500ms;
  struct Case {
    const char* what;
    std::vector<ServedResponse> answers;
    bool takes_token;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"the token taken", {taken}, true, 1},
      {"the token refused", {refused}, false, 1},
      {"no such route", {ServedResponse{.status = 404}}, false, 1},
      {"a failing Worker, then the token", {failing, taken}, true, 2},
      {"a rate limit, then the token", {limited, failing, taken}, true, 3},
      {"an answer slower than the first try", {slow, taken}, true, 2},
      {"a Worker failing every time", {failing}, false, 3},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const std::size_t before = worker.requests().size();
    answer_with(each.answers);
    EXPECT_EQ(check(), each.takes_token);
    EXPECT_EQ(worker.requests().size() - before, each.requests);
  }
  const auto requests = worker.requests();
  EXPECT_EQ(requests.back().target, "/api/backup?project_id=0");
  EXPECT_EQ(requests.back().header("authorization"), "Bearer worker-token");
}

}  // namespace
}  // namespace quorvane::testing
