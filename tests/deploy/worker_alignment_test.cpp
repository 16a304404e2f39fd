// The comparison of a project's build media with the asset index of its
// deployed Worker, with the Worker token in a real keyring and a loopback
// server standing in for the Worker.

#include <gtest/gtest.h>

#include "deploy/deploy_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::testing {
namespace {

// Runs verify_r2_alignment_api against a loopback Worker and checks the lists it reports, the
// request it sends and the wording of its failures. The constructor body runs once the members
// exist, so worker already has an origin to put into QUORVANE_WORKER_ORIGIN. A test stores the
// token, sets answer and then calls verify(), because the server's handler returns whatever answer
// holds when a request arrives. The fixture stores no token itself, which lets a case run without
// one.
class WorkerAlignmentTest : public DeployTest {
 protected:
  WorkerAlignmentTest() { home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin()); }

  void store_token() {
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on and
    // fails again later.
    ASSERT_TRUE(secrets::set_secure_key(secrets::project_token_entry(project), "worker-token"));
  }
  Answer verify() {
    return call("verify_r2_alignment_api",
                Arguments().text("projectName", project).text("subDir", "media").json());
  }

  // Declared before worker, so it is built first and destroyed last: the server's handler reads it
  // through this.
  fakes::ServedResponse answer{.status = 200, .body = "[]"};
  fakes::LoopbackHttpServer worker{[this](const fakes::ReceivedRequest&) { return answer; }};
};

TEST_F(WorkerAlignmentTest, ComparesTheBuildFolderWithTheWorkersIndex) {
  store_token();
  fs::create_directories(build_media_folder() / "abc.jpg");  // a folder does not count
  for (const char* name : {"Logo.png", "kept.webp", "new.avif"})
    write_file(build_media_folder() / name, "bytes");
  // Formats 2, 1 and 3 become the endings .png, .webp and .jpg. The entry whose format is 3.0 is
  // left out, and the repeated abc is reported twice.
  answer.body = R"([{"file_name":"logo","format":2},{"file_name":"kept","format":1},
                    {"file_name":"abc","format":3},{"file_name":"skip","format":3.0},
                    {"file_name":"abc","format":3}])";
  const Answer report = verify();
  ASSERT_TRUE(report.ok) << report.error();
  // Cut before to_copy, whose order is not fixed here; its names are sorted and compared below.
  // Names compare by case, so Logo.png is copied while logo.png is deleted.
  EXPECT_EQ(report.json.substr(0, report.json.find(R"(,"to_copy")")),
            R"({"r2_files":["logo.png","kept.webp","abc.jpg","abc.jpg"])");
  EXPECT_NE(report.json.find(R"("to_delete":["logo.png","abc.jpg","abc.jpg"]})"), std::string::npos)
      << report.json;
  const json::Value* to_copy = report.value().find("to_copy");
  ASSERT_TRUE(to_copy && to_copy->is_array());
  std::vector<std::string> copied;
  for (const auto& name : to_copy->as_array()) copied.push_back(name.as_string());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"Logo.png", "new.avif"}));

  const auto sent = worker.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/assets?project_name=site");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer worker-token");
}

// A proxy's fault page that echoes the request: neither the log line nor the
// error may carry the project's token.
TEST_F(WorkerAlignmentTest, AnEchoedTokenNeverReachesTheLogOrTheError) {
  store_token();
  answer = {.status = 502, .body = "upstream refused GET with Authorization: Bearer worker-token "
                                   "(token worker-token)"};
  ::testing::internal::CaptureStdout();
  const Answer report = verify();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(report.ok);
  // Shows that a log line was written at all; without it the search for the token below would pass
  // on empty output.
  EXPECT_NE(log.find("[R2_ALIGN_DEBUG]"), std::string::npos) << log;
  EXPECT_EQ(log.find("worker-token"), std::string::npos) << log;
  EXPECT_EQ(report.json.find("worker-token"), std::string::npos) << report.json;
  EXPECT_NE(report.error().find("Bearer [hidden] (token [hidden])"), std::string::npos)
      << report.error();
  ASSERT_TRUE(secrets::delete_secure_key(secrets::project_token_entry(project)));
}

TEST_F(WorkerAlignmentTest, AnswersAndRefusals) {
  struct Case {
    std::string name;
    bool token;
    fakes::ServedResponse served;
    bool ok;
    std::string text;  // the report, or the error's beginning
  };
  // The case without a token has to stay first, since nothing in the loop removes a token once a
  // later case has stored it.
  const std::vector<Case> cases{
      {"no token", false, {.body = "[]"}, false, "Project API Token not found"},
      {"object instead of list",
       true,
       {.body = R"({"file_name":"a","format":3})"},
       true,
       R"({"r2_files":[],"to_copy":[],"to_delete":[]})"},
      {"refused",
       true,
       {.status = 500, .body = "x"},
       false,
       "D1 assets fetch failed (HTTP 500 Internal Server Error): x - Body: x"},
      {"not JSON", true, {.body = "<html>"}, false, "error decoding response body: "},
  };
  for (const Case& c : cases) {
    if (c.token) store_token();
    answer = c.served;
    const Answer report = verify();
    ASSERT_EQ(report.ok, c.ok) << c.name << ": " << report.json;
    if (c.ok)
      EXPECT_EQ(report.json, c.text) << c.name;
    else
      EXPECT_TRUE(report.error().starts_with(c.text)) << c.name << ": " << report.error();
  }
  // The token is still stored at this point, so the missing account is what stops the call.
  write_file(home.roaming() / "config.json", "{}");
  EXPECT_EQ(verify().error(), "Account ID not found");
}

}  // namespace
}  // namespace quorvane::testing
