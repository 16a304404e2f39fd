// The custom domain of the shared bucket and the delivery checks through it:
// wrangler through the recording fake npx, the domain through a TLS loopback
// server reached with a test CA and a host-to-loopback mapping.

#include <signal.h>

#include <regex>

#include "cloud/cloud_fixture.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/process/process_runner.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;
using Strings = std::vector<std::string>;

// The same name stands in the server certificate and in the connection mapping. All three must
// agree, or the TLS host check or the redirection to the loopback server fails.
constexpr std::string_view domain = "assets.example.test";

// Runs the domain checks over real TLS. The certificates are made once for the suite, while each
// test starts its own servers and sets its own mapping.
class DomainTest : public CloudTest {
 protected:
  static void SetUpTestSuite() {
    // The TLS loopback server may write its close notice to a client that has
    // already gone; that must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a constant
    // string.
    std::string pattern = (fs::temp_directory_path() / "qv-cloud-tls-XXXXXX").string();
    certificates_ = ::mkdtemp(pattern.data());
    // Each command runs inside the certificate folder, which is why the file names below are
    // relative. A later command reads what an earlier one wrote, so their order matters.
    auto openssl = [](Strings arguments) {
      auto outcome = process::run_child({.program = "openssl",
                                         .arguments = std::move(arguments),
                                         .working_folder = certificates_});
      ASSERT_TRUE(outcome && outcome->succeeded());
    };
    // Makes a self-signed CA. -nodes leaves the key without a passphrase, so that nothing prompts
    // during the run.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
             "-days", "2", "-subj", "/CN=Quorvane Cloud Test CA"});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=assets.example.test"});
    // Clients match the host against the subjectAltName, and the signing step takes it from this
    // file. The temporary stream closes at the end of the statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(certificates_ / "server.ext") << "subjectAltName=DNS:assets.example.test\n";
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(certificates_, ignored);
  }

  // The custom domain answered by `handler`.
  std::unique_ptr<LoopbackHttpServer> serve(LoopbackHttpServer::Handler handler) {
    // The caller must keep the returned server, because dropping the pointer ends it while the
    // mapping still names its port.
    auto server = std::make_unique<LoopbackHttpServer>(
        std::move(handler),
        fakes::TlsFiles{certificates_ / "server.pem", certificates_ / "server.key"});
    home.env().set("QUORVANE_CA_FILE", (certificates_ / "ca.pem").string());
    // The form is host:port:target:port. Requests to port 443 of the domain go to the loopback
    // port, while the URL and the certificate check keep the real name.
    home.env().set("QUORVANE_CONNECT_TO",
                   std::string(domain) + ":443:127.0.0.1:" + std::to_string(server->port()));
    return server;
  }
  // Redirects the domain to a port where no listener is expected. The change lasts until serve()
  // sets the mapping again, even if a server from an earlier serve() is still running.
  void domain_unreachable() {
    home.env().set("QUORVANE_CONNECT_TO", std::string(domain) + ":443:127.0.0.1:9");
  }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static fs::path certificates_;
};
fs::path DomainTest::certificates_;

// The bucket's list is read first, and the domain is added only if it is not there. An added
// domain must then show up in a second listing to count as connected.
TEST_F(DomainTest, SetupAttachesOnlyADomainTheBucketDoesNotList) {
  const std::string arguments =
      R"({"accountId":"acc1","customDomain":"assets.example.test","zoneId":"zone1","bucketName":"quorvane-assets"})";
  // The extra spaces and the other lines show that the name is picked out of wrangler's text
  // output and trimmed.
  answer({{.match = {"domain", "list"},
           .stdout_text = "Listing...\n   domain:  assets.example.test  \nstatus: active\n"}});
  auto attached = call("setup_r2_custom_domain_api", arguments);
  ASSERT_TRUE(attached.ok) << attached.error();
  // One call means that the listing alone was enough and no add followed.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].argv,
            (Strings{"wrangler", "r2", "bucket", "domain", "list", "quorvane-assets"}));

  struct Case {
    std::string listing;
    FakeAnswer add;
    std::string error;
  } cases[] = {
      {"domain: Assets.example.test\n",
       {.match = {"add"}, .stderr_text = "zone?", .exit = 1},
       "Wrangler domain add failed: zone?"},
      {"",
       {.match = {"add"}},
       "Wrangler domain add succeeded but domain connection could not be verified in list."},
  };
  for (const auto& c : cases) {
    forget_calls();
    // The listing exits with 1 in both cases, and the add is tried all the same.
    answer({c.add, {.match = {"domain", "list"}, .stdout_text = c.listing, .exit = 1}});
    EXPECT_EQ(call("setup_r2_custom_domain_api", arguments).error(), c.error);
    auto all = calls();
    // A lower bound, because the second case lists again after its add. It also guards the access
    // to all[1].
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[1].argv,
              (Strings{"--yes", "wrangler", "r2", "bucket", "domain", "add", "quorvane-assets",
                       "--domain", "assets.example.test", "--zone-id", "zone1"}));
    // The account is not among the arguments, so it is checked separately.
    EXPECT_EQ(all[1].account_id, "acc1");
  }
}

// Each set of arguments spoils one value and keeps the others plausible, so a refusal can be
// traced to that value: a leading dash in the domain, the zone or the bucket, and a slash in the
// account id.
TEST_F(DomainTest, NamesThatCouldBecomeOptionsNeverReachWrangler) {
  for (
      std::string arguments : {
          R"({"accountId":"acc1","customDomain":"--help","zoneId":"z","bucketName":"quorvane-assets"})",
          R"({"accountId":"acc1","customDomain":"a.example.test","zoneId":"--zone","bucketName":"quorvane-assets"})",
          R"({"accountId":"acc1","customDomain":"a.example.test","zoneId":"z","bucketName":"-b"})",
          R"({"accountId":"acc/1","customDomain":"a.example.test","zoneId":"z","bucketName":"quorvane-assets"})",
      }) {
    EXPECT_FALSE(call("setup_r2_custom_domain_api", arguments).ok) << arguments;
  }
  // A slash or question mark in the domain would turn part of it into a path or query of the
  // fetched URL.
  EXPECT_FALSE(
      call("test_r2_upload_and_fetch_api",
           R"({"accountId":"acc1","customDomain":"evil.test/x?","bucketName":"quorvane-assets"})")
          .ok);
  // The cache check deletes the object it is given, so a key that is not a connection test object
  // must be refused, or a real picture could be lost.
  EXPECT_FALSE(
      call(
          "verify_r2_cache_status_api",
          R"({"accountId":"acc1","customDomain":"assets.example.test","bucketName":"quorvane-assets","objectKey":"site/photo.webp"})")
          .ok);
  EXPECT_TRUE(calls().empty());
}

// An ordinary page proves that the domain is connected, even a 404, since the root of a bucket
// need not hold anything. Only the Cloudflare error page and the 502 count as failures, each with
// its own text.
TEST_F(DomainTest, ConnectionCheckTellsPagesFromPropagation) {
  struct Case {
    long status;
    std::string body;
    std::string expected;  // "true" or the error text
  } cases[] = {
      {404, "<html>Not here</html>", "true"},
      {200, "welcome", "true"},
      {403, "error code: 1016",
       "Cloudflare DNS or SSL propagation is still in progress (Cloudflare Error Page detected)."},
      {502, "bad gateway", "Cloudflare Server Error (HTTP 502)."},
  };
  for (const auto& c : cases) {
    // Capturing by reference works because the server ends with each turn of the loop, before the
    // case it reads.
    auto server = serve(
        [&](const ReceivedRequest&) { return ServedResponse{.status = c.status, .body = c.body}; });
    auto verified =
        call("verify_r2_domain_connection_api", R"({"customDomain":"assets.example.test"})");
    // A success gives the JSON text true and a failure its error, so one column of the table
    // serves both.
    EXPECT_EQ(verified.ok ? verified.json : verified.error(), c.expected) << c.status;
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/");
  }
  domain_unreachable();
  auto failed =
      call("verify_r2_domain_connection_api", R"({"customDomain":"assets.example.test"})");
  // Only the start is compared, because what follows depends on the network error.
  EXPECT_TRUE(
      failed.error().starts_with("Network connection failed (SSL/DNS propagation in progress): "))
      << failed.error();
}

// Checks the full round trip first: the command picks a key, uploads a payload and compares what
// the domain returns. The failures of each stage follow.
TEST_F(DomainTest, UploadTestFetchesTheObjectBackThroughTheDomain) {
  const std::regex key_form("/r2_connection_test_([0-9]+)\\.txt");
  // The command chooses the number in the key, so the handler takes it from the requested path and
  // builds the payload from it. The space and line break at the end show that the comparison
  // tolerates trailing white space.
  auto server = serve([&](const ReceivedRequest& request) {
    std::smatch stamp;
    if (!std::regex_match(request.path, stamp, key_form)) return ServedResponse{.status = 404};
    return ServedResponse{.body = "R2_TEST_PAYLOAD_" + stamp[1].str() + " \n"};
  });
  answer({{.match = {"object", "put"}, .stdout_text = "Upload complete.", .stderr_text = "w"}});
  auto tested = call(
      "test_r2_upload_and_fetch_api",
      R"({"accountId":"acc1","customDomain":"assets.example.test","bucketName":"quorvane-assets"})");
  ASSERT_TRUE(tested.ok) << tested.error();
  const std::string key = tested.value().find("object_key")->as_string();
  EXPECT_TRUE(std::regex_match("/" + key, key_form)) << key;
  // The prefix r2_connection_test_ has 19 characters and .txt has 4, hence 23. For
  // r2_connection_test_17.txt, with 25 characters, this takes 2 from position 19: "17".
  const std::string stamp = key.substr(19, key.size() - 23);
  EXPECT_EQ(
      tested.value().find("log")->as_string(),
      "--- WRANGLER UPLOAD STDOUT ---\nUpload complete.\n--- WRANGLER UPLOAD STDERR ---\nw\n\n"
      "--- HTTP FETCH STATUS ---\n200 OK\n--- HTTP FETCH BODY ---\nR2_TEST_PAYLOAD_" +
          stamp + " \n");
  auto put = calls()[0];
  // The length is asserted before the fixed positions below are read.
  ASSERT_EQ(put.argv.size(), 7u);
  EXPECT_EQ(put.argv[4], "quorvane-assets/" + key);
  ASSERT_TRUE(put.argv[5].starts_with("--file="));
  // "--file=" is 7 characters long, so the rest is the path of the uploaded file.
  EXPECT_FALSE(fs::exists(put.argv[5].substr(7)));  // the staging file is gone
  EXPECT_EQ(put.argv[6], "--remote");

  // An answer without match items fits every call. The empty ones therefore let the upload succeed
  // and leave the failure to the fetch.
  struct Case {
    FakeAnswer upload;
    bool reachable;
    std::string error_start;
  } cases[] = {
      {{.stdout_text = "o", .stderr_text = "denied", .exit = 1},
       true,
       "[UPLOAD_FAILED]\n--- WRANGLER UPLOAD STDOUT ---\no\n--- WRANGLER UPLOAD STDERR "
       "---\ndenied"},
      {{}, true, "Fetched content mismatch or HTTP failure.\n"},
      {{}, false, "Network connection failed (SSL/DNS propagation in progress).\n"},
  };
  auto other_content =
      serve([](const ReceivedRequest&) { return ServedResponse{.body = "other"}; });
  for (const auto& c : cases) {
    answer({c.upload});
    // The mapping is not restored afterwards, so the unreachable case has to come last.
    if (!c.reachable) domain_unreachable();
    auto failed = call(
        "test_r2_upload_and_fetch_api",
        R"({"accountId":"acc1","customDomain":"assets.example.test","bucketName":"quorvane-assets"})");
    ASSERT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
  }
}

// The first fetch may miss, since it fills the cache, but the second and third must both report
// HIT. A HIT on the first does not make up for a MISS on the third, and a lower-case "hit" does
// not count.
TEST_F(DomainTest, CacheCheckNeedsTheLaterFetchesToHitAndDeletesTheObjectAnyway) {
  struct Case {
    std::vector<std::string> cache_statuses;  // per fetch; "" sends no header
    bool ok;
  } cases[] = {
      {{"MISS", "HIT", "HIT"}, true},
      {{"HIT", "HIT", "MISS"}, false},
      {{"", "hit", "HIT"}, false},
  };
  const std::string arguments =
      R"({"accountId":"acc1","customDomain":"assets.example.test","bucketName":"quorvane-assets","objectKey":"r2_connection_test_17.txt"})";
  for (const auto& c : cases) {
    int fetch = 0;
    auto server = serve([&](const ReceivedRequest&) {
      ServedResponse response{.body = "payload"};
      // The counter moves on as the status is read, so it is already 1 while the first answer is
      // built. That is why only the first answer gets a Cache-Control header below.
      const std::string& status = c.cache_statuses[fetch++];
      if (!status.empty()) response.headers.emplace_back("CF-Cache-Status", status);
      if (fetch == 1) response.headers.emplace_back("Cache-Control", "max-age=60");
      return response;
    });
    forget_calls();
    // The delete fails on purpose. The first case must still succeed, so the verdict rests on the
    // fetches alone.
    answer({{.match = {"delete"}, .stdout_text = "Deleted.", .exit = 1}});
    auto report = call("verify_r2_cache_status_api", arguments);
    EXPECT_EQ(report.ok, c.ok);
    // The same delete is expected after a failed check, so no test object stays behind in the
    // bucket.
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].argv, (Strings{"wrangler", "r2", "object", "delete",
                                        "quorvane-assets/r2_connection_test_17.txt", "--remote"}));
    ASSERT_EQ(server->requests().size(), 3u);
    if (c.ok) {
      // The full report shows how absent headers are written: NOT SET for Cache-Control and 0
      // seconds for Age.
      EXPECT_EQ(report.value().as_string(),
                "--- HTTP FETCH #1 STATUS ---\n200 OK\nCF-Cache-Status: MISS\nCache-Control: "
                "max-age=60\nAge: 0 seconds\n\n"
                "--- HTTP FETCH #2 STATUS ---\n200 OK\nCF-Cache-Status: HIT\nCache-Control: NOT "
                "SET\nAge: 0 seconds\n\n"
                "--- HTTP FETCH #3 STATUS ---\n200 OK\nCF-Cache-Status: HIT\nCache-Control: NOT "
                "SET\nAge: 0 seconds\n\n\n"
                "--- WRANGLER DELETE STDOUT ---\nDeleted.\n--- WRANGLER DELETE STDERR ---\n");
    } else {
      EXPECT_TRUE(
          report.error().starts_with("ERR_R2_CACHE_RULE_VERIFICATION_FAILED\n\n--- HTTP FETCH #1"))
          << report.error();
      if (c.cache_statuses[0].empty()) {
        EXPECT_NE(report.error().find("CF-Cache-Status: MISS/NONE"), std::string::npos);
      }
    }
  }
  // Even when no fetch can connect, all three are tried and reported, and the delete still runs.
  domain_unreachable();
  answer({});
  auto unreachable = call("verify_r2_cache_status_api", arguments);
  EXPECT_NE(unreachable.error().find("--- HTTP FETCH #3 ERROR ---\n"), std::string::npos);
  EXPECT_EQ(calls().back().argv[3], "delete");
}

// The same call is made twice, without and with a selected account, against one server, so the
// empty lists after the first show that it stopped before asking for a token.
TEST_F(DomainTest, PrefixListingNeedsASelectedAccountAndUsesItsBucket) {
  LoopbackHttpServer api([](const ReceivedRequest&) {
    return ServedResponse{.body = R"({"success":true,"result":[{"key":"site/images/a.webp"}]})"};
  });
  home.env().set("CLOUDFLARE_API_BASE_URL", api.origin() + "/client/v4");
  EXPECT_EQ(
      call("get_r2_objects_by_prefix_api", R"({"projectName":"site","subDir":"images"})").error(),
      "Wrangler is not logged in");
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(api.requests().empty());

  select_account("acc1");
  answer({{.match = {"auth"}, .stdout_text = R"({"token":"login"})"}});
  auto objects =
      call("get_r2_objects_by_prefix_api", R"({"projectName":"site","subDir":"images"})");
  ASSERT_TRUE(objects.ok) << objects.error();
  // Only the result array is handed on, without Cloudflare's envelope around it.
  EXPECT_EQ(objects.json, R"([{"key":"site/images/a.webp"}])");
  ASSERT_EQ(api.requests().size(), 1u);
  // The project and folder become the prefix site/images/ with its slashes escaped. The closing
  // slash keeps a sibling such as site/images2 out of the list.
  EXPECT_EQ(api.requests()[0].target,
            "/client/v4/accounts/acc1/r2/buckets/quorvane-assets/"
            "objects?prefix=site%2Fimages%2F&per_page=1000");
  EXPECT_EQ(api.requests()[0].header("authorization"), "Bearer login");
}

}  // namespace
}  // namespace quorvane::testing
