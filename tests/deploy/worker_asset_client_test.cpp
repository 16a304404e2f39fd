// The Worker asset client against a loopback server standing in for the
// project's Worker: the exact requests, how statuses are judged, refused
// addresses and connections that fail or stall.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "deploy/worker_asset_client.hpp"
#include "fakes/loopback_http_server.hpp"
#include "store/temp_home.hpp"

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;
using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;

// Checks how WorkerAssetClient turns uploads and deletions into requests, and how it turns
// answers, bad names and broken connections into error texts. Tests set answer before a call, as
// the server's handler returns its current value, and afterwards read back the requests the server
// recorded. The files to upload are written under the temporary home.
class WorkerAssetClientTest : public ::testing::Test {
 protected:
  // The members, client included, are built before this body runs, so the tests rely on the client
  // reading the variable later than its construction.
  WorkerAssetClientTest() { home.env().set("QUORVANE_WORKER_ORIGIN", server.origin()); }

  fs::path file(const std::string& name, std::string_view bytes) {
    const fs::path path = home.root() / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Has to come before server, whose handler reads it until the server is destroyed.
  ServedResponse answer{.status = 200, .body = R"({"success":true})"};
  LoopbackHttpServer server{[this](const ReceivedRequest&) { return answer; }};
  quorvane::testing::TempHome home;
  WorkerAssetClient client{"sub", "site", "worker-token"};
};

TEST(UploadFormatCode, FollowsTheExtensionOfTheName) {
  // The part after the last dot decides, in either case of letters. An unknown or empty ending
  // gives 1, so archive.tar.gz is judged by gz. A name with no ending gives 2; that covers a
  // leading dot, as in .hidden, and a dot that belongs to a folder, as in dir.d/noext.
  const std::pair<const char*, int> cases[] = {
      {"photo.JPG", 3}, {"photo.jpeg", 3}, {"logo.SVG", 5}, {"clip.webp", 1},
      {"a.png", 2},     {"a.gif", 4},      {"a.avif", 6},   {"archive.tar.gz", 1},
      {"ends.", 1},     {"README", 2},     {".hidden", 2},  {"dir.d/noext", 2},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(upload_format_code(name), code) << name;
}

TEST_F(WorkerAssetClientTest, PostsTheFileAsOneCompactBodyWithTheBearerToken) {
  ASSERT_TRUE(client.upload_file("site/media/photo.JPG", file("photo.JPG", "abc"), -1));
  // Two edge cases in one call: an empty file is still sent, with empty data, and the quotes in
  // the key must arrive escaped.
  ASSERT_TRUE(client.upload_file("site/media/\"q\".png", file("empty.png", ""), -1));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/assets");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer worker-token");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The body is compared as a whole string, which also fixes the order of its fields and the
  // absence of spaces. The three bytes abc are YWJj in Base64, and .JPG gives format 3.
  EXPECT_EQ(requests[0].body,
            R"({"article_id":-1,"data":"YWJj","format":3,"key":"site/media/photo.JPG",)"
            R"("project_name":"site"})");
  EXPECT_EQ(requests[1].body,
            R"({"article_id":-1,"data":"","format":2,"key":"site/media/\"q\".png",)"
            R"("project_name":"site"})");
  // One client keeps one connection for its requests.
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(WorkerAssetClientTest, JudgesTheUploadByItsStatusAlone) {
  // The 2xx statuses succeed and the others fail, the redirect included. A status without a known
  // name, such as 599, still gets a readable message.
  const std::pair<long, const char*> cases[] = {
      {200, ""},
      {201, ""},
      {204, ""},
      {302, "Upload API failed: HTTP 302 Found"},
      {404, "Upload API failed: HTTP 404 Not Found"},
      {500, "Upload API failed: HTTP 500 Internal Server Error"},
      {599, "Upload API failed: HTTP 599 <unknown status code>"},
  };
  const fs::path path = file("a.webp", "RIFF");
  for (const auto& [status, expected] : cases) {
    // The body text appears in none of the expected errors, unlike those of a refused deletion.
    answer = {.status = status,
              .headers = {{"Location", "http://127.0.0.1:1/elsewhere"}},
              .body = "body is not read"};
    // HTTP allows no body in a 204 answer.
    if (status == 204) answer.body.clear();
    const Status uploaded = client.upload_file("site/media/a.webp", path, -1);
    EXPECT_EQ(uploaded ? std::string() : uploaded.error(), expected) << status;
  }
  // A redirect is not followed: the token is for the project's Worker only.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(WorkerAssetClientTest, DeletesByKeyAndShowsTheBodyOfARefusal) {
  ASSERT_TRUE(client.delete_object("site/media/a.webp"));
  answer = {.status = 401, .body = R"({"error":"Unauthorized"})"};
  const Status refused = client.delete_object("site/media/a.webp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            R"(Delete API failed (HTTP 401 Unauthorized): {"error":"Unauthorized"})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/api/assets");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer worker-token");
  EXPECT_EQ(requests[0].body, R"({"key":"site/media/a.webp","project_name":"site"})");
}

TEST_F(WorkerAssetClientTest, SendsNothingForAMissingFileOrAnAddressThatIsNotTheWorkers) {
  const fs::path missing = home.root() / "missing.webp";
  EXPECT_EQ(client.upload_file("k", missing, -1).error(), "File not found: " + missing.string());
  fs::create_directories(home.root() / "folder.webp");
  // A folder passes the existence check but cannot be read as a file, so the error is the system's
  // and not "File not found".
  EXPECT_EQ(client.upload_file("k", home.root() / "folder.webp", -1).error(),
            "Is a directory (os error 21)");

  const fs::path path = file("a.webp", "x");
  struct Case {
    const char* subdomain;
    const char* project;
    const char* expected_prefix;
  };
  // In an address, # would cut off the rest of the host name and / would begin a path. Site
  // differs from the accepted site only by its capital.
  const Case cases[] = {
      {"", "site", "ERR_SUBDOMAIN_MISSING"},
      {"evil.com#", "site", "ERR_INVALID_SUBDOMAIN"},
      {"sub", "attacker.example/x", "ERR_INVALID_PROJECT_NAME"},
      {"sub", "Site", "ERR_INVALID_PROJECT_NAME"},
  };
  for (const Case& c : cases) {
    // Construction accepts the bad names; the refusal comes from the calls. The uploaded file
    // exists, so the name alone is at fault.
    WorkerAssetClient refused{c.subdomain, c.project, "worker-token"};
    EXPECT_TRUE(refused.upload_file("k", path, -1).error().starts_with(c.expected_prefix))
        << c.subdomain << " " << c.project;
    EXPECT_TRUE(refused.delete_object("k").error().starts_with(c.expected_prefix));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WorkerAssetClientTest, ReportsAWorkerThatCannotBeReachedOrDoesNotAnswer) {
  const fs::path path = file("a.webp", "x");
  answer.stall = std::chrono::seconds(5);
  // The limit of 200 ms runs out long before the 5 s stall ends, so the upload has to give up by
  // itself.
  WorkerAssetClient bounded{"sub", "site", "worker-token", std::chrono::milliseconds(200)};
  const Status stalled = bounded.upload_file("k", path, -1);
  ASSERT_FALSE(stalled);
  EXPECT_FALSE(stalled.error().empty());
  EXPECT_EQ(stalled.error().find("worker-token"), std::string::npos);

  // With the server stopped, the deletion meets a failed connection instead of a slow answer. The
  // wording is left open; it must only be present and free of the token.
  server.stop();
  const Status refused = client.delete_object("k");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(refused.error().find("worker-token"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::deploy
