// The shared bucket's listing of get_r2_objects_api through the loopback
// stand-in for the Cloudflare REST API: where the account and the bucket come
// from, the pages joined in order, and how refusals are answered.

#include <gtest/gtest.h>

#include <string>

#include "deploy/cloud_storage_fixture.hpp"

namespace quorvane::testing {
namespace {

class R2ObjectListingTest : public CloudStorageTest {
 protected:
  R2ObjectListingTest() {
    write_file(home.roaming() / "config.json", R"({"access_token":"","selected_account_id":"acc",)"
                                               R"("r2_bucket_names":{"acc":"quorvane-assets",)"
                                               R"("odd":"-rf"}})");
    exec("UPDATE projects SET account_id = 'acc' WHERE name = 'site'");
  }

  Answer list() { return call("get_r2_objects_api", R"({"projectName":"site"})"); }
};

TEST_F(R2ObjectListingTest, ListsEveryPageOfTheAccountsBucketWithTheLoginToken) {
  add_objects("site/media/", 1500);
  add_objects("other/", 3);
  const Answer answer = list();
  ASSERT_TRUE(answer.ok) << answer.error();
  const json::Value listed = answer.value();
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1503u);
  EXPECT_EQ(listed.as_array().front().find("key")->as_string(), "other/00000.webp");
  EXPECT_EQ(listed.as_array().back().find("key")->as_string(), "site/media/01499.webp");

  const auto listings = requests("GET");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].path, objects_path);
  EXPECT_EQ(listings[0].query, "per_page=1000");
  EXPECT_EQ(listings[0].header("authorization"), std::string("Bearer ") + login_token);
  EXPECT_TRUE(parameter(listings[1], "cursor").has_value());
  // wrangler runs only to hand over the login token: it has no listing of its own.
  const auto calls = npx_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"wrangler", "auth", "token", "--json"}));
}

TEST_F(R2ObjectListingTest, ARefusedOrLoopingListingAnswersItsFailure) {
  add_objects("site/", 1200);
  refuse = [](const fakes::ReceivedRequest&) {
    return fakes::ServedResponse{.status = 404, .body = R"({"errors":[{"code":10006}]})"};
  };
  EXPECT_EQ(list().error(), "R2 list failed: Cloudflare answered 404 Not Found: code 10006");

  // A service that keeps handing back the same cursor.
  refuse = [](const fakes::ReceivedRequest&) {
    return fakes::ServedResponse{
        .status = 200, .body = R"({"result":[{"key":"a"}],"result_info":{"cursor":"same"}})"};
  };
  EXPECT_EQ(list().error(), "R2 objects list failed: the listing repeated a cursor");
}

TEST_F(R2ObjectListingTest, NeedsTheProjectsAccountAndItsBucketBeforeAnyRequest) {
  struct Case {
    std::string account_sql;
    std::string expected;
  };
  const Case cases[] = {
      {"UPDATE projects SET account_id = NULL", "Account ID not found"},
      {"UPDATE projects SET account_id = ''", "Account ID not found"},
      {"DELETE FROM projects", "Account ID not found"},
      {"INSERT OR REPLACE INTO projects (name, site_title, account_id) VALUES ('site', 'Site', "
       "'other')",
       "R2 bucket name not found"},
      // A recorded name that is no bucket name never reaches an address.
      {"INSERT OR REPLACE INTO projects (name, site_title, account_id) VALUES ('site', 'Site', "
       "'odd')",
       "Invalid bucket name: '-rf'"},
  };
  for (const Case& c : cases) {
    exec(c.account_sql);
    EXPECT_EQ(list().error(), c.expected) << c.account_sql;
  }
  EXPECT_EQ(call("get_r2_objects_api", R"({"projectName":"nothing-here"})").error(),
            "Account ID not found");
  EXPECT_TRUE(npx_calls().empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quorvane::testing
