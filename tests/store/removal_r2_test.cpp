// The R2 step of project deletion through the REST API, served by a loopback
// server that pages and deletes as Cloudflare documents: the listing pages by
// per_page, a bulk deletion answers success false without naming the key
// that failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud/cloud_fixture.hpp"
#include "config/helpers.hpp"
#include "fakes/loopback_http_server.hpp"

namespace quorvane::testing {
namespace {

// Only the R2 switch is on, so no other cloud clean-up is asked for. The rest are still spelled
// out, because delete_blog_project refuses an options object that holds just one of them.
constexpr std::string_view all_r2_options =
    R"({"delete_cloud_worker":false,"delete_cloud_kv_backup":false,"delete_cloud_r2_assets":true,)"
    R"("delete_local_backup_db":false,"delete_local_blog_data":false})";

// The `objects` set stands for the bucket: the server's handler lists and erases from it, and the
// tests compare what is left. Tests set the failure switches before calling detail(), between
// requests, so they touch these fields without the lock.
class RemovalR2Test : public CloudTest {
 protected:
  std::mutex lock;
  std::set<std::string> objects;
  std::set<std::string> locked;  // refuse deletion
  // Written by detail(), so it holds the outcome of the latest deletion only.
  bool overall = false;
  int failing_page = 0;  // 0: none
  int looping_page = 0;  // 0: none; else that page hands back its own cursor
  bool refuse_bulk = false;
  // Declared last because members are destroyed in reverse order: the server goes before the mutex
  // and sets its handler uses.
  fakes::LoopbackHttpServer server{[this](const fakes::ReceivedRequest& request) {
    // Held for the whole request. list_page and bulk_delete rely on it and must not lock again, as
    // std::mutex is not recursive.
    std::lock_guard guard(lock);
    if (request.method == "DELETE") return bulk_delete(request);
    return list_page(request);
  }};

  void SetUp() override {
    CloudTest::SetUp();
    write_config(R"({"selected_account_id":"acc1","r2_bucket_names":{"acc1":"media"}})");
    home.env().set("CLOUDFLARE_API_BASE_URL", server.origin() + "/client/v4");
    answer(
        {{.match = {"auth", "token"}, .stdout_text = R"({"type":"oauth","token":"login-tok"})"}});
    // At 1000 keys a page, 2500 keys make pages of 1000, 1000 and 500, hence three listings and
    // three deletions in the first test.
    for (int i = 0; i < 2500; ++i) objects.insert(fmt::format("site/media/{:04}.webp", i));
    // Begins with "site" but not with "site/", so it must survive the deletion of the project
    // "site".
    objects.insert("site-other/media/a.webp");
  }

  // Pages of `per_page` keys under the prefix (20 when absent), linked by the
  // cursor "page-2", "page-3", ...
  fakes::ServedResponse list_page(const fakes::ReceivedRequest& request) {
    int page = 1;
    if (auto at = request.query.find("cursor=page-"); at != std::string::npos) {
      // 12 is the length of "cursor=page-". stoi stops at the first character that is no digit, so
      // a parameter after the cursor does no harm.
      page = std::stoi(request.query.substr(at + 12));
    }
    if (page == failing_page)
      return {.status = 500,
              .body = R"({"success":false,"errors":[{"code":10001,"message":"Internal error"}]})"};
    // With looping_page 2, a request for page-2 gets the content of page 1, whose cursor is page-2
    // again.
    if (page == looping_page) --page;  // answers the cursor it was asked with
    std::size_t size = 20;
    if (auto at = request.query.find("per_page="); at != std::string::npos)
      size = std::stoul(request.query.substr(at + 9));
    std::vector<std::string> under;
    for (const auto& key : objects)
      if (key.starts_with("site/")) under.push_back(key);
    json::Array result;
    const std::size_t first = (page - 1) * size;
    for (std::size_t i = first; i < std::min(first + size, under.size()); ++i) {
      json::Object object;
      object["key"] = json::Value(under[i]);
      result.emplace_back(std::move(object));
    }
    json::Object info;
    // A next page is named only while keys remain: with 2500 keys, page 2 ends at 2000 and names
    // page-3, while page 3 would end at 3000 and names none.
    info["cursor"] =
        json::Value(first + size < under.size() ? fmt::format("page-{}", page + 1) : std::string());
    json::Object body;
    body["result"] = json::Value(std::move(result));
    body["result_info"] = json::Value(std::move(info));
    return {.status = 200, .body = json::write(json::Value(std::move(body)))};
  }

  // A missing or locked key makes the answer success false, naming no key.
  fakes::ServedResponse bulk_delete(const fakes::ReceivedRequest& request) {
    if (refuse_bulk) return {.status = 403, .body = "{}"};
    bool failed = false;
    const auto keys = json::parse(request.body);
    for (const auto& key : keys->as_array()) {
      // A locked key is never erased, since the || stops before erase. One bad key does not end
      // the loop, so the rest of the batch is still deleted.
      if (locked.contains(key.as_string()) || !objects.erase(key.as_string())) failed = true;
    }
    return {.status = 200,
            .body = failed ? R"({"success":false,"errors":[{"code":1}],"result":null})"
                           : R"({"success":true,"errors":[],"result":[]})"};
  }

  // Runs a whole deletion, so each call changes `objects` and `overall`. The fallback text makes a
  // report without the R2 entry fail the caller's comparison.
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

TEST_F(RemovalR2Test, EveryObjectUnderTheProjectIsDeletedInBulkAndCheckedByAListing) {
  EXPECT_EQ(detail(), "STEP3_5_R2_ASSETS_CLEANUP_SUCCESS: media: 2500");
  EXPECT_TRUE(overall);
  EXPECT_EQ(objects, (std::set<std::string>{"site-other/media/a.webp"}));
  std::vector<std::string> sent;
  for (const auto& request : server.requests()) {
    sent.push_back(request.method + " " + request.path + "?" + request.query);
    EXPECT_EQ(request.header("authorization"), "Bearer login-tok");
  }
  const std::string listing = "GET /client/v4/accounts/acc1/r2/buckets/media/objects?";
  const std::string deletion = "DELETE /client/v4/accounts/acc1/r2/buckets/media/objects?";
  // Order matters: the listing is read to its end before the first deletion, and a fresh listing
  // without a cursor closes the step.
  EXPECT_EQ(sent, (std::vector<std::string>{listing + "prefix=site%2F&per_page=1000",
                                            listing + "prefix=site%2F&per_page=1000&cursor=page-2",
                                            listing + "prefix=site%2F&per_page=1000&cursor=page-3",
                                            deletion, deletion, deletion,
                                            listing + "prefix=site%2F&per_page=1000"}));
}

TEST_F(RemovalR2Test, AnIncompleteCleanUpIsAFailureWithTheRealCount) {
  // The two keys fall in the first and third thousand, so two separate bulk answers fail. 2500
  // less the 2 kept gives 2498.
  locked = {"site/media/0017.webp", "site/media/2017.webp"};
  EXPECT_EQ(detail(), "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: 2498 of 2500 deleted");
  EXPECT_FALSE(overall);
  locked.clear();
  struct Case {
    int failing_page;
    bool refuse_bulk;
    std::string detail;
  } cases[] = {
      {2, false,
       "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: the objects could not be listed: Cloudflare "
       "answered 500 Internal Server Error: Internal error (code 10001)"},
      // A service that keeps answering the same cursor cannot keep the step going.
      {-2, false,
       "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: R2 objects list failed: the listing repeated a "
       "cursor"},
      {0, true,
       "STEP3_5_R2_ASSETS_CLEANUP_FAILED: media: R2 object delete failed: Cloudflare answered 403 "
       "Forbidden"}};
  for (const auto& c : cases) {
    objects = {"site/media/1.webp", "site/media/2.webp"};
    for (int i = 0; i < 2100; ++i) objects.insert(fmt::format("site/n/{:04}", i));
    failing_page = c.failing_page;
    // One number drives both switches: 2 makes page 2 fail and sets looping_page to -2, which
    // matches no page; -2 does the reverse; 0 turns both off.
    looping_page = -c.failing_page;
    refuse_bulk = c.refuse_bulk;
    EXPECT_EQ(detail(), c.detail);
    EXPECT_FALSE(overall);
    // 2 + 2100 keys span three pages, yet none may go: a listing that breaks off on page 2 must
    // not lead to deleting the keys of page 1.
    EXPECT_EQ(objects.size(), 2102u) << c.detail;
  }
}

}  // namespace
}  // namespace quorvane::testing
