// Finding and removing what projects gone from this computer left in the
// cloud: their rows of the shared assets database (a real SQLite database
// behind the D1 query endpoint) and their objects of the shared bucket.

#include <gtest/gtest.h>

#include "deploy/assets_d1.hpp"
#include "deploy/cloud_storage_fixture.hpp"
#include "deploy/orphan_r2_projects.hpp"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;
using Responder =
    std::function<std::optional<fakes::ServedResponse>(const fakes::ReceivedRequest&)>;

// Runs the two commands by name with JSON arguments. The tests fill the database directly through
// `d1` and then check both the answers and the queries that were sent.
class OrphanD1Test : public CloudStorageTest {
 protected:
  Answer detect(const Strings& active) {
    return call("detect_orphan_d1_projects_api", Arguments().texts("activeNames", active).json());
  }
  Answer remove(const Strings& names) {
    return call("delete_orphan_d1_records_api", Arguments().texts("orphanNames", names).json());
  }
  // A null `name` is stored as SQL NULL, which is different from the empty name. `assets` is the
  // number of asset rows made for the project, and so the count a detection should report.
  void add_project(int id, const char* name, int assets = 0) {
    auto insert = d1.prepare("INSERT INTO project_id (project_id, name) VALUES (?1, ?2)").value();
    ASSERT_TRUE(insert.bind_all(id, name ? std::optional<std::string>(name) : std::nullopt));
    ASSERT_TRUE(insert.run());
    for (int i = 0; i < assets; ++i)
      exec(d1,
           fmt::format("INSERT INTO r2_assets (project_id, file_name) VALUES ({}, 'f{}')", id, i));
  }
  // The first statement's text of each query sent, and its parameters.
  Strings sent_bodies() const {
    Strings bodies;
    for (const auto& request : requests("POST")) bodies.push_back(request.body);
    return bodies;
  }
};

TEST_F(OrphanD1Test, PagesThroughTheNamesAndCountsOnlyOrphans) {
  // Exactly one full page: the second page query finds nothing.
  Strings active;
  // 996 active projects and the four rows after them make exactly 1000, the page size. The first
  // project has three asset rows, yet no count is asked for it because it is active.
  for (int id = 1; id <= 996; ++id) {
    add_project(id, fmt::format("n{}", id).c_str(), id == 1 ? 3 : 0);
    active.push_back(fmt::format("n{}", id));
  }
  // Rows with a NULL or empty name are never reported, although neither is in the active list.
  add_project(997, nullptr);
  add_project(998, "");
  // Names are compared with their case: "blog-a" is active, but "Blog-A" is still an orphan.
  add_project(999, "Blog-A", 2);
  add_project(1000, "ghost");
  active.push_back("blog-a");

  const Answer answer = detect(active);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, R"([{"project_name":"Blog-A","record_count":2},)"
                         R"({"project_name":"ghost","record_count":0}])");
  const Strings bodies = sent_bodies();
  // The first page, one count for each of the two orphans, then the second page. The counts are
  // made before the next page is asked for.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0],
            R"({"params":["1000","0"],"sql":"SELECT project_id, name FROM project_id ORDER BY )"
            R"(project_id LIMIT ?1 OFFSET ?2"})");
  EXPECT_EQ(
      bodies[1],
      R"x({"params":["999"],"sql":"SELECT COUNT(*) as cnt FROM r2_assets WHERE project_id = ?1"})x");
  EXPECT_TRUE(bodies[3].starts_with(R"({"params":["1000","1000"],)")) << bodies[3];
  const auto first = requests("POST").front();
  EXPECT_EQ(first.header("authorization"), fmt::format("Bearer {}", login_token));
  EXPECT_EQ(first.header("content-type"), "application/json");

  // Row 1001 falls on the second page, so a third orphan in the answer proves that the page is
  // read and not just requested.
  add_project(1001, "late");
  const Answer again = detect(active);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value().as_array().size(), 3u);
}

TEST_F(OrphanD1Test, OddResultShapesReadAsNoRowsOrZero) {
  // No rows, a count sent as text, a count with a decimal point, no result and a result without
  // rows: each must read as 0.
  const std::vector<std::string> count_answers{
      R"({"result":[{"results":[]}]})", R"({"result":[{"results":[{"cnt":"4"}]}]})",
      R"({"result":[{"results":[{"cnt":4.0}]}]})", R"({"result":[]})", R"({"result":[{}]})"};
  // The project really has four asset rows, so a 0 can come only from the replaced answer.
  add_project(1, "gone", 4);
  for (const std::string& count_answer : count_answers) {
    refuse = [&](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
      // Returning nullopt leaves the request to the fake service, so the names query still works
      // and only the count is replaced.
      if (request.body.find("COUNT(*)") == std::string::npos) return std::nullopt;
      return fakes::ServedResponse{.body = count_answer};
    };
    const Answer answer = detect({});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.json, R"([{"project_name":"gone","record_count":0}])") << count_answer;
  }
}

TEST_F(OrphanD1Test, DeletesAssetRowsThenNameRowWithTheNameBound) {
  add_project(1, "gone", 2);
  add_project(2, "keep", 1);
  add_project(3, "x'); DROP TABLE r2_assets; --", 1);
  add_project(4, "gone ", 1);
  // The blank name is skipped, "nobody" matches no row and is no error, and the name with a quote
  // is matched as plain text because it travels as a parameter. "gone " with its trailing space is
  // another project and stays.
  const Answer answer = remove({"gone", "  ", "x'); DROP TABLE r2_assets; --", "nobody"});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(d1_rows("SELECT project_id, name FROM project_id ORDER BY 1"),
            (Strings{"2|keep", "4|gone "}));
  EXPECT_EQ(d1_rows("SELECT project_id FROM r2_assets ORDER BY 1"), (Strings{"2", "4"}));
  const Strings bodies = sent_bodies();
  ASSERT_EQ(bodies.size(), 6u);  // the blank name costs nothing
  // The asset rows must go first: their project id is looked up through the name row, and once
  // that row is gone the subquery finds nothing and the assets would stay behind.
  EXPECT_EQ(bodies[0],
            R"x({"params":["gone"],"sql":"DELETE FROM r2_assets WHERE project_id = (SELECT )x"
            R"x(project_id FROM project_id WHERE name = ?1)"})x");
  EXPECT_EQ(bodies[1], R"({"params":["gone"],"sql":"DELETE FROM project_id WHERE name = ?1"})");

  EXPECT_EQ(remove({}).json, "null");
  // The count is unchanged, so an empty list sends no request.
  EXPECT_EQ(sent_bodies().size(), 6u);
}

TEST_F(OrphanD1Test, RefusesALocalProjectBeforeDeletingAnything) {
  add_project(1, "gone", 1);
  add_project(2, "site", 1);
  // The local project comes second on purpose. All names are checked before the first statement is
  // sent, so "gone" keeps its rows too.
  const Answer answer = remove({"gone", "site"});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with("ERR_LOCAL_PROJECT: 'site'")) << answer.error();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(d1_rows("SELECT count(*) FROM r2_assets"), Strings{"2"});
}

TEST_F(OrphanD1Test, StopsAtTheFirstFailedStatement) {
  add_project(1, "one", 1);
  add_project(2, "two", 1);
  refuse = [](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
    // Refuses the second statement of a name and lets its asset deletion through, which stops the
    // work halfway through the first project.
    if (request.body.find("DELETE FROM project_id") == std::string::npos) return std::nullopt;
    // The body repeats the login token. The exact comparison below shows that the error carries
    // the status and nothing of the body.
    return fakes::ServedResponse{.status = 500, .body = std::string("boom ") + login_token};
  };
  const Answer answer = remove({"one", "two"});
  EXPECT_EQ(answer.error(), "D1 Query failed: Cloudflare answered 500 Internal Server Error");
  // The asset rows of the first name went first; its name row and the second
  // name stay.
  EXPECT_EQ(d1_rows("SELECT project_id FROM r2_assets"), Strings{"2"});
  EXPECT_EQ(d1_rows("SELECT name FROM project_id ORDER BY 1"), (Strings{"one", "two"}));

  // The half-removed project is still listed, now with no records, because its name row remains. A
  // later removal can therefore find it again. The refusal is still set but does not match the
  // queries of a detection.
  const Answer listed = detect({});
  EXPECT_EQ(listed.json, R"([{"project_name":"one","record_count":0},)"
                         R"({"project_name":"two","record_count":1}])");
}

TEST_F(OrphanD1Test, SetupAndTransportFailures) {
  struct Case {
    std::string config;
    std::string answer;  // the endpoint's body; empty: the fake's own
    std::string error;
  };
  // In order: no assets database for the account, no selected account, a database id that is not
  // acceptable within a URL path, and a complete setup whose answer is not JSON.
  const std::vector<Case> cases{
      {R"({"access_token":"","selected_account_id":"acc"})", "", "D1 assets database ID not found"},
      {R"({"access_token":"","d1_assets_db_ids":{"acc":"assets-db-1"}})", "",
       "Account ID not found"},
      {R"({"access_token":"","selected_account_id":"acc","d1_assets_db_ids":{"acc":"db/../x"}})",
       "", "Invalid D1 database ID: 'db/../x'"},
      {R"({"access_token":"","selected_account_id":"acc","d1_assets_db_ids":{"acc":"assets-db-1"}})",
       "{nope", "error decoding response body: "},
  };
  for (const Case& c : cases) {
    write_file(home.roaming() / "config.json", c.config);
    refuse = [&](const fakes::ReceivedRequest&) -> std::optional<fakes::ServedResponse> {
      if (c.answer.empty()) return std::nullopt;
      return fakes::ServedResponse{.body = c.answer};
    };
    const Answer answer = detect({});
    ASSERT_FALSE(answer.ok) << c.config;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.config << ": " << answer.error();
  }
  // One request for four cases: the three setup errors are found before anything is sent, and only
  // the last case reaches the endpoint.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Detection compares the first path segments of the bucket's keys with the projects on disk;
// cleanup removes what lies under one project's prefix.
class OrphanR2Test : public CloudStorageTest {
 protected:
  OrphanR2Test() {
    // The folder of a project is its name after "blog_", so "blog-a" lives in "blog_blog-a" and
    // counts as local in the tests below.
    for (const char* name : {"blog-a", "demo_page"})
      fs::create_directories(account_folder() / (std::string("blog_") + name));
  }
  Answer detect() { return call("detect_orphan_r2_projects_api", "{}"); }
  Answer cleanup(std::string_view name) {
    return call("cleanup_orphan_r2_project_api", Arguments().text("projectName", name).json());
  }
};

TEST_F(OrphanR2Test, AnswersRemoteProjectsWithoutALocalOneSortedOnce) {
  // "blog-b" has no slash and still names a project, "/z.png" has an empty first segment and names
  // none, and "blog-A" differs from the local "blog-a" by case alone, so it is reported.
  objects.insert({"blog-a/media/x.webp", "blog-a/files/y.pdf", "blog-b", "/z.png",
                  "zoreva_diduro.bat", "blog-A/media/a.png", "site/media/q.webp",
                  "demo_page/media/d.webp"});
  // A project's objects are one entry of the listing however many they are,
  // and a thousand projects still page.
  add_objects("zz/media/", 1200);
  // Names come in byte order, which puts the capital in "blog-A" before "blog-b". The numbers are
  // padded to four digits so that counting order and sorted order agree.
  std::string expected = R"(["blog-A","blog-b","demo_page",)";
  for (int i = 0; i < 1000; ++i) {
    objects.insert(fmt::format("p{:04}/media/a.webp", i));
    expected += fmt::format(R"("p{:04}",)", i);
  }
  expected += R"("zz"])";
  ::testing::internal::CaptureStdout();
  const Answer answer = detect();
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, expected);
  const auto sent = requests("GET");
  // The thousand numbered projects and the few others are slightly more than one page of 1000
  // entries, hence a second request with a cursor.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "delimiter=%2F&per_page=1000");
  EXPECT_TRUE(sent[1].query.starts_with("delimiter=%2F&per_page=1000&cursor=")) << sent[1].query;
  EXPECT_NE(log.find("[R2_ALIGN_DEBUG] detect_orphan_r2_projects_api starting.\n  - Account: "
                     "acc\n  - Bucket: quorvane-assets\n  - Token(Masked): login-toke...\n"),
            std::string::npos)
      << log;
  // The log shows the first ten characters of the token and dots; the whole token must not appear
  // anywhere in it.
  EXPECT_EQ(log.find(login_token), std::string::npos);
}

TEST_F(OrphanR2Test, EmptyBucketTakesOneRequestAndFailuresAnswerNoList) {
  const Answer empty = detect();
  EXPECT_EQ(empty.json, "[]");
  EXPECT_EQ(server.requests().size(), 1u);

  // More projects than one page holds: the second page is refused.
  for (int i = 0; i < 1500; ++i) objects.insert(fmt::format("gone-{:04}/a.webp", i));
  refuse = [](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
    if (!parameter(request, "cursor")) return std::nullopt;
    return fakes::ServedResponse{.status = 502, .body = "gateway"};
  };
  ::testing::internal::CaptureStdout();
  const Answer failed = detect();
  const std::string log = ::testing::internal::GetCapturedStdout();
  // The first page had arrived, but the answer is an error and not a partial list. The service's
  // body goes to the log only.
  EXPECT_EQ(failed.error(), "R2 objects list failed: Cloudflare answered 502 Bad Gateway");
  EXPECT_NE(log.find("[R2_ALIGN_DEBUG] detect_orphan_r2_projects_api failed. Status: 502 Bad "
                     "Gateway, Body: gateway\n"),
            std::string::npos);
}

// An account without the shared bucket has no R2 set up: the scan says so
// rather than pass on the service's raw refusal.
TEST_F(OrphanR2Test, AMissingBucketIsReportedAsR2NotSetUp) {
  refuse = [](const fakes::ReceivedRequest&) -> std::optional<fakes::ServedResponse> {
    return fakes::ServedResponse{
        .status = 404,
        .body = R"({"success":false,"errors":[{"code":10006,"message":"The specified bucket )"
                R"(does not exist."}],"messages":[],"result":null})"};
  };
  const Answer answer = detect();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "ERR_R2_NOT_CONFIGURED: the bucket quorvane-assets does not exist");
}

TEST_F(OrphanR2Test, CleanupDeletesEveryObjectUnderThePrefixInBulkAndListsAgain) {
  // With "a b.png" this makes 2500 keys under the prefix, listed and deleted as 1000, 1000 and
  // 500.
  add_objects("blog-b/media/", 2499);
  // The prefix ends in a slash, so neither "blog-bb/..." nor the bare key "blog-b" belongs to the
  // project, and both must survive.
  objects.insert({"blog-b/media/a b.png", "blog-bb/media/x.webp", "blog-b"});
  const Answer answer = cleanup("blog-b");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(objects, (std::set<std::string>{"blog-b", "blog-bb/media/x.webp"}));

  // Three pages, then the second listing that finds nothing left.
  const auto listed = requests("GET");
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].query, "prefix=blog-b%2F&per_page=1000");
  const auto deleted = requests("DELETE");
  ASSERT_EQ(deleted.size(), 3u);
  // Keys are sent in the body, up to 1000 in a request, and not in the path.
  for (const auto& request : deleted) EXPECT_EQ(request.path, objects_path);
  EXPECT_EQ(json::parse(deleted[0].body)->as_array().size(), 1000u);
  // The key with a space sorts after the numbered ones and so is in the last batch. It is sent as
  // it is, without URL escaping.
  EXPECT_NE(deleted.back().body.find(R"("blog-b/media/a b.png")"), std::string::npos);
  EXPECT_EQ(deleted[0].header("authorization"), fmt::format("Bearer {}", login_token));

  const Answer nothing_left = cleanup("blog-b");
  EXPECT_EQ(nothing_left.json, "null");
  // The counts run on from above: one more listing finds nothing, and no deletion is sent for an
  // empty project.
  EXPECT_EQ(requests("GET").size(), 5u);
  EXPECT_EQ(requests("DELETE").size(), 3u);
}

TEST_F(OrphanR2Test, CleanupRefusalsAndFailures) {
  // 1500 keys, numbered 00000 to 01499, make two listing pages and two deletion batches, so a case
  // can fail on the second of either.
  add_objects("gone/media/", 1500);
  struct Case {
    std::string name;
    std::string project;
    Responder answer;
    std::string error;
    // Zero for a failed listing, even when its first page was fine: deletion starts only after the
    // whole listing has been read.
    std::size_t deleted;  // objects gone afterwards
  };
  const Responder none = [](const fakes::ReceivedRequest&) -> std::optional<fakes::ServedResponse> {
    return std::nullopt;
  };
  // The last case must stay last. It is the one that deletes, and the 500 keys it leaves fit in
  // one page, so the cases that wait for a cursor would no longer fail after it.
  const std::vector<Case> cases{
      {"local project", "blog-a", none, "ERR_LOCAL_PROJECT: 'blog-a'", 0},
      {"the open project", "site", none, "ERR_LOCAL_PROJECT: 'site'", 0},
      {"blank name", " ", none, "ERR_INVALID_NAME", 0},
      {"later page refused", "gone",
       Responder([](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
         if (!parameter(request, "cursor")) return std::nullopt;
         return fakes::ServedResponse{.status = 500, .body = "no"};
       }),
       "R2 objects list failed: Cloudflare answered 500 Internal Server Error", 0},
      // Cloudflare's account-wide block lasts minutes: the clean-up stops and says when to
      // try again, rather than wait that long.
      {"listing rate limited", "gone",
       Responder([](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
         if (!parameter(request, "cursor")) return std::nullopt;
         // The header's 300 seconds become the "5 minutes" of the error text.
         return fakes::ServedResponse{.status = 429, .headers = {{"retry-after", "300"}}};
       }),
       "R2 objects list failed: Cloudflare limits how many requests an account may make (1,200 "
       "in five minutes), and this account has reached the limit: try again in 5 minutes",
       0},
      {"listing not JSON", "gone",
       Responder([](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
         if (request.method != "GET") return std::nullopt;
         return fakes::ServedResponse{.body = "<"};
       }),
       "error decoding response body: ", 0},
      {"second bulk deletion refused", "gone",
       Responder([](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
         // Key 01003 is in the second batch, which holds 01000 to 01499. The first batch has gone
         // through by then, so 1000 objects are gone.
         if (request.body.find("01003.webp") == std::string::npos) return std::nullopt;
         return fakes::ServedResponse{.status = 404};
       }),
       "R2 object delete failed: Cloudflare answered 404 Not Found", 1000},
  };
  for (const Case& c : cases) {
    refuse = c.answer;
    // The cases share one bucket, so each measures its own loss from the count just before it.
    const std::size_t before = objects.size();
    const Answer answer = cleanup(c.project);
    ASSERT_FALSE(answer.ok) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.name << ": " << answer.error();
    EXPECT_EQ(before - objects.size(), c.deleted) << c.name;
  }

  // A key the bulk deletion could not remove is found by the second listing.
  refuse = none;
  // The locked key stays although the deletion request itself is answered as a success, so only
  // listing again can reveal it. The 500 in the error are the keys left by the last case above.
  locked.insert("gone/media/01499.webp");
  const Answer left = cleanup("gone");
  EXPECT_EQ(left.error(), "R2 object delete failed: 1 of 500 objects are still in the bucket");
  EXPECT_EQ(objects, (std::set<std::string>{"gone/media/01499.webp"}));
}

TEST(OrphanR2Names, FirstSegmentNamesTheProject) {
  const auto page = json::parse(
      R"([{"key":"a/b/c"},{"key":"b"},{"key":"/c"},{"key":""},{"key":"zoreva_diduro.bat"},
          {"key":"zoreva_diduro.bat/x"},{"key":5},{"size":1},"d"])");
  // A set, so a project found on several pages or in several keys is named once.
  std::set<std::string> names;
  // An empty first segment gives no name. A key that is a number, an object without a key and an
  // entry that is no object are passed over without an error, leaving "a" and "b".
  deploy::add_project_names(page->as_array(), names);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quorvane::testing
