// The R2 commands against the fake Cloudflare API where it answers as
// Cloudflare documents (bucket listings of 20 a page, object listings by
// per_page, object keys taken from the path as sent, bulk deletion), with the
// real pinned wrangler for the listings, the creations and the login token.

#include <fmt/format.h>

#include <set>
#include <string>

#include "cloud/real_wrangler_fixture.hpp"

namespace quorvane::testing {
namespace {

class R2AgainstCloudflareTest : public RealWranglerTest {
 protected:
  static constexpr std::string_view account = "acc1";

  // Several wrangler runs take their time on a loaded machine.
  static Answer call(const std::string& command, std::string_view arguments = "{}") {
    return call_command(command, arguments, std::make_shared<HeadlessApplication>(),
                        std::chrono::seconds(300));
  }

  // Every key of the shared bucket, through as many pages as it takes.
  std::set<std::string> bucket_keys() {
    std::set<std::string> keys;
    std::string cursor;
    do {
      const auto page = json::parse(
          rest("GET", fmt::format("/accounts/{}/r2/buckets/quorvane-assets/objects?per_page=1000{}",
                                  account, cursor.empty() ? "" : "&cursor=" + cursor))
              .body);
      for (const auto& object : page->find("result")->as_array())
        keys.insert(object.find("key")->as_string());
      cursor = page->find("result_info")->find("cursor")->as_string();
    } while (!cursor.empty());
    return keys;
  }

  // The REST requests of the program and of wrangler on the bucket's objects.
  std::vector<std::string> object_requests() {
    std::vector<std::string> seen;
    for (const auto& request : entries(api().state(), "requests")) {
      const std::string& path = request.find("path")->as_string();
      if (!path.ends_with("/r2/buckets/quorvane-assets/objects")) continue;
      seen.push_back(request.find("method")->as_string() + " " +
                     request.find("query")->as_string());
    }
    return seen;
  }
};

// With 20 buckets sorting before them, wrangler's listing (its first page)
// shows neither of the program's buckets, and their creation is refused as
// existing: set-up still finds both and creates nothing.
TEST_F(R2AgainstCloudflareTest, SetUpFindsItsBucketsBeyondTheFirstPageOfTheListing) {
  select_account("acc1");
  std::string buckets;
  for (int i = 0; i < 20; ++i)
    buckets += fmt::format(R"({{"account":"acc1","name":"a-{:02}"}},)", i);
  api().seed(R"({"r2":[)" + buckets +
             R"({"account":"acc1","name":"quorvane-assets"},)"
             R"({"account":"acc1","name":"quorvane-backups"}]})");
  const auto common = call("create_common_r2_bucket_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(common.ok) << common.error();
  EXPECT_EQ(common.json, R"("quorvane-assets")");
  const auto backups = call("create_private_r2_backup_bucket_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(backups.ok) << backups.error();
  EXPECT_EQ(backups.json, R"("quorvane-backups")");
  EXPECT_EQ(entries(api().state(), "r2").size(), 22u);
}

// The clean-up of an orphaned project deletes what its keys name, slashes and
// blanks included, with a handful of requests for over a thousand objects.
TEST_F(R2AgainstCloudflareTest, OrphanCleanUpDeletesEveryObjectOfTheProjectInFewRequests) {
  write_config(R"({"selected_account_id":"acc1","r2_bucket_names":{"acc1":"quorvane-assets"}})");
  std::string objects;
  for (int i = 0; i < 1005; ++i)
    objects += fmt::format(
        R"({{"account":"acc1","bucket":"quorvane-assets","key":"blog-b/media/{:04}.webp"}},)", i);
  api().seed(R"({"r2":[{"account":"acc1","name":"quorvane-assets"}],"objects":[)" + objects +
             R"({"account":"acc1","bucket":"quorvane-assets","key":"blog-b/media/a b.png"},)"
             R"({"account":"acc1","bucket":"quorvane-assets","key":"blog-bb/media/x.webp"}]})");

  const auto found = call("detect_orphan_r2_projects_api");
  ASSERT_TRUE(found.ok) << found.error();
  EXPECT_EQ(found.json, R"(["blog-b","blog-bb"])");
  const auto cleaned = call("cleanup_orphan_r2_project_api", R"({"projectName":"blog-b"})");
  ASSERT_TRUE(cleaned.ok) << cleaned.error();
  EXPECT_EQ(bucket_keys(), (std::set<std::string>{"blog-bb/media/x.webp"}));

  // The scan asks for the keys cut at their first "/": one entry a project.
  const std::string under = "GET ?prefix=blog-b%2F&per_page=1000";
  auto requests = object_requests();
  requests.pop_back();  // the test's own listing
  ASSERT_EQ(requests.size(), 6u) << fmt::format("{}", fmt::join(requests, "\n"));
  EXPECT_EQ(requests[0], "GET ?delimiter=%2F&per_page=1000");
  EXPECT_EQ(requests[1], under);
  EXPECT_TRUE(requests[2].starts_with(under + "&cursor=")) << requests[2];
  EXPECT_EQ(requests[3], "DELETE ");
  EXPECT_EQ(requests[4], "DELETE ");
  EXPECT_EQ(requests[5], under);
}

}  // namespace
}  // namespace quorvane::testing
