// The shared D1 databases, KV namespace and R2 buckets of an account, with the
// recording fake npx answering wrangler's listings and creations.

#include "cloud/cloud_fixture.hpp"
#include "cloud/remote_schemas.hpp"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;
const std::string uuid = "11111111-2222-3333-4444-555555555555";

class ResourcesTest : public CloudTest {
 protected:
  std::optional<std::string> remembered(const std::string& map, const std::string& account) {
    auto parsed = json::parse(system_config());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value* entries = parsed->find(map);
    const json::Value* id = entries && entries->is_object() ? entries->find(account) : nullptr;
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return id->as_string();
  }
};

TEST_F(ResourcesTest, RememberedIdsSpareEveryRunButAnEmptyOneDoesNot) {
  write_config(
      R"({"d1_db_ids":{"acc1":"db-id"},"d1_assets_db_ids":{"acc1":""},"kv_namespace_ids":{"acc1":"kv-id"}})");
  EXPECT_EQ(call("get_or_create_d1_db_command", R"({"accountId":"acc1"})").value(),
            json::Value("db-id"));
  EXPECT_EQ(call("get_or_create_kv_namespace_command", R"({"accountId":"acc1"})").value(),
            json::Value("kv-id"));
  EXPECT_TRUE(calls().empty());

  answer({{.match = {"d1", "list"},
           .stdout_text = R"([{"name":"quorvane_assets_db","uuid":")" + uuid + "\"}]"}});
  auto assets = call("get_or_create_d1_assets_db_command", R"({"accountId":"acc1"})");
  ASSERT_TRUE(assets.ok) << assets.error();
  EXPECT_EQ(assets.value(), json::Value(uuid));
  EXPECT_EQ(remembered("d1_assets_db_ids", "acc1"), uuid);
  EXPECT_EQ(remembered("d1_db_ids", "acc1"), "db-id");  // the rest kept
  auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].argv, (Strings{"wrangler", "d1", "list", "--json"}));
  EXPECT_EQ(all[1].argv,
            (Strings{"wrangler", "d1", "execute", "quorvane_assets_db", "--remote", "--command",
                     cloud::remote_schema_text(cloud::RemoteDatabase::assets)}));
  EXPECT_EQ(all[1].account_id, "acc1");
}

TEST_F(ResourcesTest, DatabaseIsCreatedWhenTheListingDoesNotShowIt) {
  struct Case {
    std::string listing;
    std::string creation_stdout;
    std::string creation_stderr;
  } cases[] = {
      {"", "database_id = \"" + uuid + "\"", ""},
      {"Notice: nothing here", "", "created " + uuid},  // id only on standard error
      {R"([warn] old
[{"name":"quorvane_db","uuid":"x"}])",
       uuid, ""},
      {R"([{"name":"Quorvane_db","uuid":"x"},{"name":"quorvane_db ","uuid":"y"}])", uuid, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.roaming() / "config.json");
    forget_calls();
    answer({{.match = {"d1", "list"}, .stdout_text = c.listing},
            {.match = {"d1", "create"},
             .stdout_text = c.creation_stdout,
             .stderr_text = c.creation_stderr}});
    auto id = call("get_or_create_d1_db_command", R"({"accountId":"acc1"})");
    ASSERT_TRUE(id.ok) << id.error();
    EXPECT_EQ(id.value(), json::Value(uuid));
    auto all = calls();
    ASSERT_EQ(all.size(), 3u) << c.listing;
    EXPECT_EQ(all[1].argv, (Strings{"wrangler", "d1", "create", "quorvane_db"}));
    EXPECT_EQ(all[2].argv.back(), cloud::remote_schema_text(cloud::RemoteDatabase::comments));
    EXPECT_EQ(remembered("d1_db_ids", "acc1"), uuid);
  }
}

TEST_F(ResourcesTest, DatabaseFailuresRememberNothing) {
  struct Case {
    std::string command;
    std::vector<FakeAnswer> answers;
    std::string error;
  } cases[] = {
      {"get_or_create_d1_db_command",
       {{.match = {"d1", "list"}, .stdout_text = "o", .stderr_text = "e", .exit = 1}},
       "Failed to list D1 databases. Status: ExitStatus(ExitStatus(1)).\nStdout: o\nStderr: e"},
      {"get_or_create_d1_assets_db_command",
       {{.match = {"d1", "list"}, .stdout_text = "o", .stderr_text = "e", .exit = 1}},
       "Failed to list D1. Status: ExitStatus(ExitStatus(1))"},
      {"get_or_create_d1_db_command",
       {{.match = {"d1", "create"}, .stderr_text = "exists", .exit = 2}},
       "D1 create command failed. Status: ExitStatus(ExitStatus(2)).\nStdout: \nStderr: exists"},
      {"get_or_create_d1_assets_db_command",
       {{.match = {"d1", "create"}, .exit = 2}},
       "D1 create failed. Status: ExitStatus(ExitStatus(2))"},
      {"get_or_create_d1_db_command",
       {{.match = {"d1", "create"}, .stdout_text = "created"}},
       "Failed to initialize D1 database"},
      {"get_or_create_d1_assets_db_command",
       {{.match = {"d1", "create"}}},
       "Failed to initialize quorvane_assets_db"},
      {"get_or_create_d1_db_command",
       {{.match = {"d1", "create"}, .stdout_text = uuid},
        {.match = {"d1", "execute"}, .stdout_text = "o", .stderr_text = "bad sql", .exit = 1}},
       "D1 schema execution command failed. Status: ExitStatus(ExitStatus(1)).\nStdout: "
       "o\nStderr: bad sql"},
      {"get_or_create_d1_assets_db_command",
       {{.match = {"d1", "create"}, .stdout_text = uuid}, {.match = {"d1", "execute"}, .exit = 1}},
       "D1 schema execution failed. Status: ExitStatus(ExitStatus(1))"},
  };
  for (const auto& c : cases) {
    answer(c.answers);
    auto id = call(c.command, R"({"accountId":"acc1"})");
    ASSERT_FALSE(id.ok) << c.error;
    EXPECT_EQ(id.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(home.roaming() / "config.json"));
  }
}

TEST_F(ResourcesTest, EmptyAccountIsPassedAndRememberedAsIs) {
  answer({{.match = {"kv", "namespace", "list"},
           .stdout_text = R"([{"title":"quorvane_backup","id":"kv1"}])"}});
  auto id = call("get_or_create_kv_namespace_command", R"({"accountId":""})");
  ASSERT_TRUE(id.ok) << id.error();
  EXPECT_EQ(calls()[0].account_id, "");
  EXPECT_EQ(remembered("kv_namespace_ids", ""), "kv1");
  EXPECT_FALSE(call("get_or_create_kv_namespace_command", R"({"accountId":"-x/y"})").ok);
}

TEST_F(ResourcesTest, NamespaceIsFoundByEitherTitleOrCreated) {
  struct Case {
    std::string listing;
    std::string creation;
    std::string expected;
  } cases[] = {
      {R"([{"title":"quorvane_db-quorvane_backup","id":"old"}])", "", "old"},
      {R"([{"title":"quorvane_backup","id":5},{"title":"quorvane_backup","id":"text"}])", "",
       "text"},
      {R"([{"title":"Quorvane_backup","id":"a"},{"title":" quorvane_backup","id":"b"}])",
       "[[kv_namespaces]]\nid = \"toml-id\"\n", "toml-id"},
      {"", "{\n  \"kv_namespaces\": [{ \"binding\": \"x\", \"id\": \"json-id\" }]\n}", "json-id"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.roaming() / "config.json");
    forget_calls();
    answer({{.match = {"kv", "list"}, .stdout_text = c.listing},
            {.match = {"kv", "create"}, .stdout_text = c.creation}});
    auto id = call("get_or_create_kv_namespace_command", R"({"accountId":"acc1"})");
    ASSERT_TRUE(id.ok) << id.error();
    EXPECT_EQ(id.value(), json::Value(c.expected));
    EXPECT_EQ(calls().size(), c.creation.empty() ? 1u : 2u);
  }
  EXPECT_EQ(calls().back().argv,
            (Strings{"wrangler", "kv", "namespace", "create", "quorvane_backup"}));

  answer({{.match = {"kv", "create"}, .stdout_text = "done", .stderr_text = "id = \"unclosed"}});
  std::filesystem::remove(home.roaming() / "config.json");
  EXPECT_EQ(call("get_or_create_kv_namespace_command", R"({"accountId":"acc1"})").error(),
            "Failed to initialize KV namespace");
  answer({{.match = {"kv", "create"}, .stderr_text = "denied", .exit = 1}});
  EXPECT_EQ(call("get_or_create_kv_namespace_command", R"({"accountId":"acc1"})").error(),
            "KV namespace create command failed. Status: ExitStatus(ExitStatus(1)).\nStdout: "
            "\nStderr: denied");
}

TEST_F(ResourcesTest, CommonBucketIsJudgedByTheListingAfterTheCreation) {
  struct Case {
    std::string listing;  // the same for both listings
    FakeAnswer creation;
    bool ok;
    std::size_t runs;
  } cases[] = {
      {"Listing buckets...\n  name:  quorvane-assets \ncreation_date: x\n", {}, true, 1},
      {"name:quorvane-assets\n", {}, true, 1},
      {"bucket_name: quorvane-assets\nname: Quorvane-Assets\n",
       {.match = {"create"}, .stderr_text = "already exists", .exit = 1},
       false,
       3},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.roaming() / "config.json");
    forget_calls();
    answer({c.creation.match.empty() ? FakeAnswer{.match = {"create"}} : c.creation,
            {.match = {"list"}, .stdout_text = c.listing}});
    auto bucket = call("create_common_r2_bucket_command", R"({"accountId":"acc1"})");
    ASSERT_EQ(bucket.ok, c.ok) << c.listing;
    EXPECT_EQ(calls().size(), c.runs);
    if (c.ok) {
      EXPECT_EQ(bucket.value(), json::Value("quorvane-assets"));
      EXPECT_EQ(remembered("r2_bucket_names", "acc1"), "quorvane-assets");
    } else {
      EXPECT_EQ(bucket.error(),
                "R2 bucket creation failed or could not be verified. Stderr: already exists");
      EXPECT_FALSE(remembered("r2_bucket_names", "acc1").has_value());
    }
  }
  EXPECT_EQ(calls()[1].argv, (Strings{"wrangler", "r2", "bucket", "create", "quorvane-assets"}));
}

TEST_F(ResourcesTest, PrivateBucketIsRecordedInTheSelectedAccount) {
  select_account("selected");
  struct Case {
    std::string listing;
    FakeAnswer creation;
    bool creates;
    std::string error;
  } cases[] = {
      {R"([{"name":"quorvane-backups"}])", {}, false, ""},
      {"name:   quorvane-backups\n", {}, false, ""},  // the installed wrangler's form
      {"name: other\n", {.match = {"create"}}, true, ""},
      {"",
       {.match = {"create"}, .stderr_text = "no R2", .exit = 1},
       true,
       "Failed to create private backups bucket: no R2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(home.roaming() / "selected");
    forget_calls();
    answer({c.creation.match.empty() ? FakeAnswer{.match = {"create"}, .exit = 1} : c.creation,
            {.match = {"list"}, .stdout_text = c.listing}});
    auto bucket = call("create_private_r2_backup_bucket_command", R"({"accountId":"other"})");
    EXPECT_EQ(calls().size(), c.creates ? 2u : 1u) << c.listing;
    EXPECT_EQ(calls()[0].account_id, "other");
    if (!c.error.empty()) {
      EXPECT_EQ(bucket.error(), c.error);
      continue;
    }
    ASSERT_TRUE(bucket.ok) << bucket.error();
    EXPECT_EQ(
        read_file(home.roaming() / "selected" / "config.json"),
        R"({"parent_domain":null,"custom_domain":null,"api_token":null,"zone_id":null,"backup_bucket_name":"quorvane-backups","subdomain":null})");
  }
}

}  // namespace
}  // namespace quorvane::testing
