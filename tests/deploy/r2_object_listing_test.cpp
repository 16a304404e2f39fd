// The shared bucket's listing through wrangler (the recording fake npx): where
// the account and the bucket come from, and how the tool's output is read.

#include <gtest/gtest.h>

#include <string>

#include "deploy/deploy_fixture.hpp"

namespace quorvane::testing {
namespace {

class R2ObjectListingTest : public DeployTest {
 protected:
  R2ObjectListingTest() {
    write_file(home.roaming() / "config.json", R"({"access_token":"","selected_account_id":"acc",)"
                                               R"("r2_bucket_names":{"acc":"quorvane-assets",)"
                                               R"("odd":"-rf"}})");
    exec("UPDATE projects SET account_id = 'acc' WHERE name = 'site'");
  }

  Answer list() { return call("get_r2_objects_api", R"({"projectName":"site"})"); }
};

TEST_F(R2ObjectListingTest, ListsTheAccountsBucketAndAnswersTheParsedJson) {
  struct Case {
    std::string output;
    std::string expected_json;
  };
  const Case cases[] = {
      {"Listing objects\n[{\"key\":\"site/media/a.webp\",\"size\":3}]\n(1 object)\n",
       R"([{"key":"site/media/a.webp","size":3}])"},
      {R"({"objects":[{"key":"a"}]})", R"([{"key":"a"}])"},  // only the array is read
      {R"({"count":0})", R"({"count":0})"},                  // no brackets: the whole text
      {"42", "42"},
  };
  for (const Case& c : cases) {
    home.env().set("FAKE_NPX_STDOUT", c.output);
    const Answer answer = list();
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.json, c.expected_json);
  }
  const auto calls = npx_calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"wrangler", "r2", "object", "list",
                                                     "quorvane-assets", "--json"}));
  EXPECT_EQ(calls[0].account_id, "acc");
}

TEST_F(R2ObjectListingTest, ReportsTheToolsFailuresWithItsOwnTexts) {
  home.env().set("FAKE_NPX_STDOUT", "Listing [not json]\n");
  EXPECT_EQ(list().error(), "Unexpected format: Listing [not json]\n");

  home.env().set("FAKE_NPX_STDERR", "Unknown arguments: object\n");
  home.env().set("FAKE_NPX_EXIT", "1");
  EXPECT_EQ(list().error(), "R2 list failed: Unknown arguments: object\n");
}

TEST_F(R2ObjectListingTest, NeedsTheProjectsAccountAndItsBucketBeforeRunningAnything) {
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
      // A recorded name that wrangler would read as an option never reaches it.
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
}

}  // namespace
}  // namespace quorvane::testing
