// The comparison of a project's build media with the shared bucket, listed
// page by page through the REST API, as the interface calls it.

#include <gtest/gtest.h>

#include "deploy/cloud_storage_fixture.hpp"
#include "deploy/media_alignment.hpp"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;

// A missing key or one that holds no list gives an empty result, so comparing with an empty list
// does not show that the key was there. The items have to be texts.
Strings texts(const json::Value& report, std::string_view key) {
  Strings out;
  const json::Value* list = report.find(key);
  if (list && list->is_array())
    for (const auto& item : list->as_array()) out.push_back(item.as_string());
  return out;
}

class DirectAlignmentTest : public CloudStorageTest {
 protected:
  // The defaults lead to the key prefix "site/media/", under which the tests below put their
  // objects.
  Answer verify(std::string_view project_name = "site", std::string_view sub_dir = "media") {
    return call("verify_r2_direct_alignment_api",
                Arguments().text("projectName", project_name).text("subDir", sub_dir).json());
  }
};

// Folder names that would leave the build folder, for both comparisons: each is
// refused before anything is listed, locally or remotely.
TEST_F(DirectAlignmentTest, AFolderNameLeavingTheBuildFolderIsRefused) {
  // The media folder exists, so a refusal cannot come from a folder that is merely missing.
  fs::create_directories(build_media_folder());
  // A real file behind the absolute path in the list: if that folder were read, the file's name
  // would show up in the answer.
  write_file(home.root() / "outside" / "secret.txt", "x");
  const std::string outside = (home.root() / "outside").string();
  // Parent steps, absolute paths, a climb that starts in a valid folder, a backslash as separator,
  // and names that stand for the build folder itself ("." and the empty text).
  const Strings attacks = {
      "..", "../../../../../../etc", "/etc", outside, "media/../..", "a\\..", ".", ""};
  for (const char* command : {"verify_r2_direct_alignment_api", "verify_r2_alignment_api"}) {
    for (const std::string& sub_dir : attacks) {
      const Answer answer =
          call(command, Arguments().text("projectName", "site").text("subDir", sub_dir).json());
      EXPECT_FALSE(answer.ok) << command << " " << sub_dir;
      EXPECT_EQ(answer.error(), "ERR_INVALID_FILE_NAME: " + sub_dir) << command;
      EXPECT_EQ(answer.json.find("secret.txt"), std::string::npos) << command << " " << sub_dir;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DirectAlignmentTest, ComparesTheBuildFolderWithEveryPageOfTheBucket) {
  // A directory among the files: it is missing from the expected "to_copy", while the hidden file
  // is in it.
  fs::create_directories(build_media_folder() / "x");
  for (const char* name : {"x.webp", "Logo.png", "a.webp", ".hidden"})
    write_file(build_media_folder() / name, "bytes");
  add_objects("site/media/n", 1500);  // two pages of 1000
  // Of these, four start with "site/media/", which makes 1504 listed keys with the 1500 above. The
  // key "site/media/" itself leaves an empty name and is dropped, so 1503 names are reported.
  // "site/mediax/" shows that the prefix ends at the slash.
  objects.insert({"site/media/", "site/media/a.webp", "site/media/logo.png",
                  "site/media/sub/b.webp", "site/mediax/c.webp", "other/media/x.webp"});

  ::testing::internal::CaptureStdout();
  const Answer answer = verify();
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer.ok) << answer.error();

  EXPECT_TRUE(answer.json.starts_with(R"({"r2_files":[)")) << answer.json;
  // Sorted before the comparison, so the test does not depend on the order in which the file
  // system lists the folder.
  Strings local = texts(answer.value(), "to_copy");
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (Strings{".hidden", "Logo.png", "x.webp"}));
  const Strings remote = texts(answer.value(), "r2_files");
  ASSERT_EQ(remote.size(), 1503u);
  EXPECT_EQ(remote.front(), "a.webp");
  // Names are compared with their case: the local "Logo.png" is to be copied while the remote
  // "logo.png" is to be deleted.
  EXPECT_EQ(remote[1], "logo.png");
  EXPECT_EQ(remote.back(), "sub/b.webp");
  // Everything but the first remote name, "a.webp", which is the one name present on both sides.
  Strings expected_delete(remote.begin() + 1, remote.end());
  EXPECT_EQ(texts(answer.value(), "to_delete"), expected_delete);

  const auto sent = requests("GET");
  // 1504 keys at 1000 per page: the first answer carries a cursor, the second holds the remaining
  // 504 and none.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, objects_path);
  EXPECT_EQ(sent[0].query, "prefix=site%2Fmedia%2F&per_page=1000");
  EXPECT_TRUE(sent[1].query.starts_with("prefix=site%2Fmedia%2F&per_page=1000&cursor="))
      << sent[1].query;
  EXPECT_EQ(sent[0].header("authorization"), fmt::format("Bearer {}", login_token));

  // The log shows the first ten characters of the token and no more; the check after it makes sure
  // the full token is nowhere in the output.
  EXPECT_NE(log.find("  - Bucket: quorvane-assets\n  - Prefix: site/media/\n"
                     "  - Token(Masked): login-toke...\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(login_token), std::string::npos);
}

TEST_F(DirectAlignmentTest, WithoutALocalFolderEverythingRemoteIsToDelete) {
  // Replaces the configuration the fixture wrote. The build media folder is not created in this
  // test, hence the empty "to_copy".
  write_file(
      home.roaming() / "config.json",
      R"({"access_token":"","selected_account_id":"acc","r2_bucket_names":{"acc":"own-bucket"}})");
  refuse = [](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
    // Other paths fall through to the fake, which has no route for this bucket's name or finds
    // nothing in its own, so the expected names can only come from the configured bucket.
    if (request.path != "/accounts/acc/r2/buckets/own-bucket/objects") return std::nullopt;
    // A key listed twice is reported twice, and an entry without a key is passed over. Without
    // "result_info" there is no cursor, so one page is the whole listing.
    return fakes::ServedResponse{
        .body =
            R"({"result":[{"key":"site/media/b.webp"},{"key":"site/media/b.webp"},{"size":1}]})"};
  };
  const Answer answer = verify();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.json,
            R"({"r2_files":["b.webp","b.webp"],"to_copy":[],"to_delete":["b.webp","b.webp"]})");
}

// Pages as a service may send them: the listing goes on exactly while a
// non-empty text cursor comes back.
TEST_F(DirectAlignmentTest, FollowsOnlyNonEmptyTextCursors) {
  struct Case {
    std::string first_page;
    std::size_t requests;
    Strings names;
  };
  // An empty, absent or numeric cursor ends the listing after one request. In the last two cases
  // "result" is missing or no list: that page gives no names, yet its text cursor is followed and
  // "z" comes from the second.
  const std::vector<Case> cases{
      {R"({"result":[{"key":"site/media/a"}],"result_info":{"cursor":""}})", 1, {"a"}},
      {R"({"result":[{"key":"site/media/a"}]})", 1, {"a"}},
      {R"({"result":[{"key":"site/media/a"}],"result_info":{"cursor":7}})", 1, {"a"}},
      {R"({"result_info":{"cursor":"next"}})", 2, {"z"}},
      {R"({"result":{"key":"site/media/a"},"result_info":{"cursor":"next"}})", 2, {"z"}},
  };
  for (const Case& c : cases) {
    // Counts the requests of one case. The function below refers to it and to `c`, so it is valid
    // for this pass of the loop, and the next pass replaces it before calling again.
    int served = 0;
    refuse = [&](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
      if (served++ == 0) return fakes::ServedResponse{.body = c.first_page};
      EXPECT_EQ(parameter(request, "cursor"), "next");
      // Has no cursor, so a correct listing stops here with `served` at 2.
      return fakes::ServedResponse{.body = R"({"result":[{"key":"site/media/z"}]})"};
    };
    const Answer answer = verify();
    ASSERT_TRUE(answer.ok) << c.first_page << ": " << answer.error();
    EXPECT_EQ(texts(answer.value(), "r2_files"), c.names) << c.first_page;
    EXPECT_EQ(static_cast<std::size_t>(served), c.requests) << c.first_page;
  }
}

TEST_F(DirectAlignmentTest, FailuresAnswerNoPartialReport) {
  // More than one page of 1000, so that the failures on the second page come after names have
  // already been collected.
  add_objects("site/media/n", 1500);
  struct Case {
    std::string name;
    std::function<std::optional<fakes::ServedResponse>(const fakes::ReceivedRequest&)> answer;
    std::string error;
  };
  // A request without a cursor is left to the fake, which serves a genuine first page. The
  // response is captured by value because the returned function outlives this call's parameter.
  const auto on_second_page = [](fakes::ServedResponse response) {
    return
        [response](const fakes::ReceivedRequest& request) -> std::optional<fakes::ServedResponse> {
          if (!parameter(request, "cursor")) return std::nullopt;
          return response;
        };
  };
  // The errors are compared by their start, since what follows "error decoding response body: " is
  // the parser's own text. An answer in the API's error form adds its message and code; another
  // body, such as the echoed token, stays out of the error.
  const std::vector<Case> cases{
      {"refused later page", on_second_page({.status = 500, .body = "x"}),
       "R2 objects fetch failed: Cloudflare answered 500 Internal Server Error"},
      {"token echoed", on_second_page({.status = 403, .body = login_token}),
       "R2 objects fetch failed: Cloudflare answered 403 Forbidden"},
      {"refused with an envelope",
       on_second_page({.status = 403,
                       .body = R"({"success":false,"errors":[{"code":10000,"message":)"
                               R"("Authentication error"}]})"}),
       "R2 objects fetch failed: Cloudflare answered 403 Forbidden: Authentication error "
       "(code 10000)"},
      {"not JSON", on_second_page({.body = "<html>"}), "error decoding response body: "},
      {"no bucket: R2 not set up",
       [](const fakes::ReceivedRequest&) -> std::optional<fakes::ServedResponse> {
         return fakes::ServedResponse{
             .status = 404,
             .body = R"({"success":false,"errors":[{"code":10006,"message":"The specified )"
                     R"(bucket does not exist."}]})"};
       },
       "ERR_R2_NOT_CONFIGURED: the bucket quorvane-assets does not exist"},
      {"repeated cursor",
       [](const fakes::ReceivedRequest&) -> std::optional<fakes::ServedResponse> {
         // The first answer names the cursor "same" and so does the answer to the request that
         // sends it. Without a check for repeats the listing would never end.
         return fakes::ServedResponse{.body = R"({"result":[],"result_info":{"cursor":"same"}})"};
       },
       "R2 objects list failed: the listing repeated a cursor"},
  };
  for (const Case& c : cases) {
    refuse = c.answer;
    ::testing::internal::CaptureStdout();
    const Answer answer = verify();
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer.ok) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.name << ": " << answer.error();
    // Holds for failures too, including the case whose answer consists of the token itself.
    EXPECT_EQ(log.find(login_token), std::string::npos) << c.name;
  }
}

TEST_F(DirectAlignmentTest, RefusesBeforeAnyRequest) {
  struct Case {
    std::string config;
    std::string error;
  };
  // No account, a bucket name that would change the request's path, and an account id that would
  // do the same. The empty error in the last case matches any text, as every string starts with
  // it; the call still has to fail.
  const std::vector<Case> cases{
      {R"({})", "Account ID not found"},
      {R"({"access_token":"","selected_account_id":"acc","r2_bucket_names":{"acc":"../other"}})",
       "Invalid bucket name"},
      {R"({"access_token":"","selected_account_id":"a/../b"})",
       ""},  // whichever check sees it first
  };
  for (const Case& c : cases) {
    write_file(home.roaming() / "config.json", c.config);
    const Answer answer = verify();
    ASSERT_FALSE(answer.ok) << c.config;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.config << ": " << answer.error();
  }
  // Looked at once after the loop: the record covers the whole test, so a request from any of the
  // cases would show.
  EXPECT_TRUE(server.requests().empty());
}

TEST(AlignmentNames, WorkerIndexGivesNamesOnlyForTextNamesAndIntegerFormats) {
  const auto answer = json::parse(
      R"([{"file_name":"a","format":3},{"file_name":"b","format":1},{"file_name":"c","format":0},
          {"file_name":"d","format":7},{"file_name":"e","format":-1},{"file_name":"f","format":2},
          {"file_name":"g","format":4},{"file_name":"h","format":5},{"file_name":"i","format":6},
          {"file_name":"j","format":3.0},{"file_name":"k","format":"3"},{"file_name":5,"format":3},
          {"format":3},"l",{"file_name":"m","format":18446744073709551615}])");
  ASSERT_TRUE(answer) << answer.error();
  // Nine of the fifteen entries give a name, in the order sent. Formats 2 to 6 choose png, jpg,
  // gif, svg and avif; other integers, even 7 and -1, fall back to webp. A format of 3.0, "3" or
  // 18446744073709551615, which is beyond a signed 64-bit integer, drops the entry, as does a name
  // that is missing or no text.
  EXPECT_EQ(deploy::indexed_file_names(*answer),
            (Strings{"a.jpg", "b.webp", "c.webp", "d.webp", "e.webp", "f.png", "g.gif", "h.svg",
                     "i.avif"}));
  // A single object in place of the list gives no names, even though it would be a valid entry.
  EXPECT_TRUE(deploy::indexed_file_names(*json::parse(R"({"file_name":"a","format":3})")).empty());
}

}  // namespace
}  // namespace quorvane::testing
