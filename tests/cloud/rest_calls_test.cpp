// The program's Cloudflare REST calls against the fake API as Cloudflare
// answers: an account with more Workers than a page, a login token that
// expires while wrangler renews its own, the account-wide rate limit, refusals
// told as sentences, and the assets database's bound values.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud/real_wrangler_fixture.hpp"

namespace quorvane::testing {
namespace {

constexpr std::string_view assets_db = "aaaaaaaa-0000-0000-0000-0000000000a1";

class RestCallsTest : public RealWranglerTest {
 protected:
  Answer workers(std::string_view token) {
    return call("get_cloudflare_workers",
                fmt::format(R"({{"token":"{}","accountId":"acc1"}})", token));
  }

  // The account's assets database with two registered sites, one of them gone
  // from this computer, each with its asset rows.
  void seed_assets_database() {
    select_account("acc1");
    write_config(fmt::format(
        R"({{"selected_account_id":"acc1","d1_assets_db_ids":{{"acc1":"{}"}}}})", assets_db));
    api().seed(fmt::format(
        R"({{"d1":[{{"account":"acc1","uuid":"{}","name":"quorvane_assets_db"}}]}})", assets_db));
    auto created = rest(
        "POST", fmt::format("/accounts/acc1/d1/database/{}/query", assets_db),
        R"({"sql":"CREATE TABLE project_id (project_id INTEGER PRIMARY KEY, name TEXT);)"
        R"(CREATE TABLE r2_assets (id INTEGER PRIMARY KEY, project_id INTEGER, file_name TEXT);)"
        R"(INSERT INTO project_id VALUES (1, 'kept'), (2, 'gone');)"
        R"(INSERT INTO r2_assets (project_id, file_name) VALUES (1, 'a'), (2, 'b'), (2, 'c');"})");
    ASSERT_EQ(created.status, 200) << created.body;
  }

  Answer detect_orphans() {
    return call("detect_orphan_d1_projects_api", R"({"activeNames":["kept"]})");
  }

  // The statuses the fake gave to requests whose path ends with `ending`, oldest first.
  std::vector<long> statuses_of(std::string_view ending) {
    std::vector<long> statuses;
    for (const auto& request : entries(api().state(), "requests")) {
      if (request.find("path")->as_string().ends_with(ending))
        statuses.push_back(static_cast<long>(*request.find("status")->as_number().as_i64()));
    }
    return statuses;
  }
};

TEST_F(RestCallsTest, AnAccountWithMoreWorkersThanAPageListsEveryOne) {
  std::string seeded = R"({"workers":[)";
  for (int i = 0; i < 25; ++i) {
    seeded += fmt::format(R"({}{{"account":"acc1","id":"site-{}","deployed":false,)"
                          R"("bindings":[],"modules":[]}})",
                          i == 0 ? "" : ",", i);
  }
  api().seed(seeded + "]}");
  auto listed = workers(fake_cloud_token);
  ASSERT_TRUE(listed.ok) << listed.error();
  std::vector<std::string> ids;
  for (const auto& worker : listed.value().as_array())
    ids.push_back(worker.find("id")->as_string());
  ASSERT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.back(), "site-24");
}

TEST_F(RestCallsTest, TheAssetsDatabaseTakesItsValuesAsText) {
  seed_assets_database();
  auto orphans = detect_orphans();
  ASSERT_TRUE(orphans.ok) << orphans.error();
  EXPECT_EQ(orphans.json, R"([{"project_name":"gone","record_count":2}])");
  auto removed = call("delete_orphan_d1_records_api", R"({"orphanNames":["gone"]})");
  ASSERT_TRUE(removed.ok) << removed.error();
  EXPECT_EQ(detect_orphans().json, "[]");
  for (const auto& query : entries(api().state(), "queries")) {
    for (const auto& value : query.find("params")->as_array()) EXPECT_TRUE(value.is_string());
  }
}

TEST_F(RestCallsTest, AnExpiredLoginTokenIsRenewedThroughWrangler) {
  seed_assets_database();
  api().limits(R"({"tokenLifetime":8})");
  sign_in_through_browser();
  ASSERT_TRUE(detect_orphans().ok);
  // The login's token has expired; the program still holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(8500));
  auto orphans = detect_orphans();
  ASSERT_TRUE(orphans.ok) << orphans.error();
  EXPECT_EQ(orphans.json, R"([{"project_name":"gone","record_count":2}])");
  std::vector<std::string> grants;
  for (const auto& step : entries(api().state(), "oauth"))
    grants.push_back(step.find("grant")->as_string());
  // A slow machine may see the renewed token expire too, and renew it again.
  ASSERT_GE(grants.size(), 2u);
  EXPECT_EQ(grants[0], "authorization_code");
  EXPECT_EQ(grants[1], "refresh_token");
  const auto queries = statuses_of("/query");
  ASSERT_GE(queries.size(), 2u);
  EXPECT_GE(std::count(queries.begin(), queries.end(), 403), 1) << "the expired token was refused";
  EXPECT_EQ(queries.back(), 200);
}

TEST_F(RestCallsTest, ARateLimitedReadWaitsAsToldAndALongBlockSaysWhenToTryAgain) {
  api().limits(R"({"requestBudget":1,"requestWindow":1})");
  ASSERT_TRUE(workers(fake_cloud_token).ok);
  auto waited = workers(fake_cloud_token);
  ASSERT_TRUE(waited.ok) << waited.error();
  EXPECT_EQ(statuses_of("/workers/scripts"), (std::vector<long>{200, 429, 200}));

  // Cloudflare's own block: five minutes, longer than a call waits.
  api().limits(R"({"requestBudget":0})");
  const auto asked = std::chrono::steady_clock::now();
  auto refused = workers(fake_cloud_token);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(),
            "Cloudflare limits how many requests an account may make (1,200 in five minutes), "
            "and this account has reached the limit: try again in 5 minutes");
}

TEST_F(RestCallsTest, RefusalsReadAsSentencesWithTheirCodes) {
  auto refused = workers("not-a-token");
  EXPECT_EQ(refused.error(),
            "Cloudflare answered 403 Forbidden: Authentication error (code 10000)");
  seed_assets_database();
  auto failed = call("delete_orphan_d1_records_api", R"({"orphanNames":["x"]})");
  ASSERT_TRUE(failed.ok) << failed.error();
  rest("POST", fmt::format("/accounts/acc1/d1/database/{}/query", assets_db),
       R"({"sql":"DROP TABLE r2_assets"})");
  auto broken = call("delete_orphan_d1_records_api", R"({"orphanNames":["x"]})");
  ASSERT_FALSE(broken.ok);
  EXPECT_TRUE(broken.error().starts_with("D1 Query failed: Cloudflare answered 400 Bad Request: "))
      << broken.error();
  EXPECT_NE(broken.error().find("no such table: r2_assets"), std::string::npos) << broken.error();
  EXPECT_TRUE(broken.error().ends_with("(code 7500)")) << broken.error();
}

}  // namespace
}  // namespace quorvane::testing
