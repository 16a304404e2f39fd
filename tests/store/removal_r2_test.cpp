// The R2 step of project deletion: the paged listing through the REST API and
// the deletions through the project's Worker, both served by the loopback
// server; the Worker token lives in the session's own keyring.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cloud/cloud_fixture.hpp"
#include "config/helpers.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

constexpr std::string_view all_r2_options =
    R"({"delete_cloud_worker":false,"delete_cloud_kv_backup":false,"delete_cloud_r2_assets":true,)"
    R"("delete_local_backup_db":false,"delete_local_blog_data":false})";

class RemovalR2Test : public CloudTest {
 protected:
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::atomic<int> deletions{0};
  bool overall = false;
  int failing_page = 0;      // 0: none
  int failing_deletion = 0;  // 0: none; else the n-th deletion answers 500
  int looping_page = 0;      // 0: none; else that page hands back its own cursor
  fakes::LoopbackHttpServer server{[this](const fakes::ReceivedRequest& request) {
    if (request.method == "DELETE") return delete_object();
    return list_page(request);
  }};

  void SetUp() override {
    CloudTest::SetUp();
    write_config(R"({"selected_account_id":"acc1","r2_bucket_names":{"acc1":"media"}})");
    write_file(home.roaming() / "acc1" / "config.json", R"({"subdomain":"acme"})");
    home.env().set("CLOUDFLARE_API_BASE_URL", server.origin() + "/client/v4");
    home.env().set("QUORVANE_WORKER_ORIGIN", server.origin());
    answer(
        {{.match = {"auth", "token"}, .stdout_text = R"({"type":"oauth","token":"login-tok"})"}});
    ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry("site"), "worker-tok"));
  }
  void TearDown() override {
    (void)secrets::delete_secure_key(secrets::project_token_entry("site"));
    CloudTest::TearDown();
  }

  // 250 keys in pages of 100, linked by the cursor "page-2", "page-3".
  fakes::ServedResponse list_page(const fakes::ReceivedRequest& request) {
    int page = 1;
    if (auto at = request.query.find("cursor=page-"); at != std::string::npos) {
      page = request.query[at + 12] - '0';
    }
    if (page == failing_page) return {.status = 500, .body = "{}"};
    if (page == looping_page) --page;  // answers the cursor it was asked with
    json::Array result;
    const int first = (page - 1) * 100;
    for (int i = first; i < std::min(first + 100, 250); ++i) {
      json::Object object;
      object["key"] = json::Value(fmt::format("site/media/{}.webp", i));
      result.emplace_back(std::move(object));
    }
    json::Object info;
    info["cursor"] = json::Value(page < 3 ? fmt::format("page-{}", page + 1) : std::string());
    json::Object body;
    body["result"] = json::Value(std::move(result));
    body["result_info"] = json::Value(std::move(info));
    return {.status = 200, .body = json::write(json::Value(std::move(body)))};
  }

  fakes::ServedResponse delete_object() {
    const int now = ++in_flight;
    int seen = most_in_flight.load();
    while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int number = ++deletions;
    --in_flight;
    if (number == failing_deletion) return {.status = 500, .body = "nope"};
    return {.status = 200, .body = R"({"success":true})"};
  }

  std::string detail() {
    auto answer = call("delete_blog_project", R"({"accountId":"acc1","name":"site","options":)" +
                                                  std::string(all_r2_options) + "}");
    EXPECT_TRUE(answer.ok) << answer.error();
    overall = answer.value().find("overall_success")->as_bool();
    for (const auto& step : answer.value().find("steps")->as_array()) {
      if (step.find("step_name")->as_string() == "STEP3_5_R2_ASSETS_CLEANUP") {
        return step.find("detail")->as_string();
      }
    }
    return "<no R2 entry>";
  }
};

TEST_F(RemovalR2Test, EveryListedObjectIsDeletedAFewAtATime) {
  EXPECT_EQ(detail(), "STEP3_5_R2_ASSETS_CLEANUP_SUCCESS: media: 250");
  EXPECT_TRUE(overall);
  EXPECT_EQ(deletions.load(), 250);
  EXPECT_LE(most_in_flight.load(), 5);
  const auto requests = server.requests();
  const auto listing = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.method == "GET"; });
  ASSERT_NE(listing, requests.end());
  EXPECT_EQ(listing->path, "/client/v4/accounts/acc1/r2/buckets/media/objects");
  EXPECT_EQ(listing->query, "prefix=site%2F&per_page=1000");
  EXPECT_EQ(listing->header("authorization"), "Bearer login-tok");
}

TEST_F(RemovalR2Test, AnIncompleteCleanUpIsAFailureWithTheRealCount) {
  struct Case {
    int failing_page;
    int failing_deletion;
    int deletions;
    std::string detail;
  } cases[] = {
      {0, 17, 250, "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: 249 of 250 deleted"},
      {2, 0, 0, "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: the objects could not be listed"},
      // A service that keeps answering the same cursor cannot keep the step going.
      {-2, 0, 0, "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: the objects could not be listed"}};
  for (const auto& c : cases) {
    failing_page = c.failing_page;
    looping_page = -c.failing_page;
    failing_deletion = c.failing_deletion;
    deletions = 0;
    EXPECT_EQ(detail(), c.detail);
    EXPECT_FALSE(overall);
    EXPECT_EQ(deletions.load(), c.deletions);
  }
}

}  // namespace
}  // namespace quorvane::testing
