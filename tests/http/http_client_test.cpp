#include "platform/http/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/loopback_http_server.hpp"
#include "platform/process/process_runner.hpp"

namespace quorvane::http {
namespace {

namespace fs = std::filesystem;
using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;
using namespace std::chrono_literals;

class ScopedVariable {
 public:
  ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

HttpResponse expect_response(std::expected<HttpResponse, HttpFailure> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
  return result.value_or(HttpResponse{});
}

// A loopback port with nobody listening: bound once, then released.
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(HttpExchange, ResponseCarriesStatusTableReasonLowerCasedHeadersAndBody) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ServedResponse{
        .status = 200,
        .headers = {{"X-Custom-Header", "  Value  "}, {"Content-Type", "text/plain"}},
        .body = std::string("raw\0bytes", 9),
        .reason = "Whatever The Wire Says"};
  });
  HttpClient client;
  auto response = expect_response(client.send({.url = server.origin() + "/hello?x=1"}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.header("x-custom-header"), "Value");
  EXPECT_EQ(response.header("content-type"), "text/plain");
  EXPECT_EQ(response.header("X-Custom-Header"), std::nullopt);
  EXPECT_EQ(response.body, std::string("raw\0bytes", 9));
  EXPECT_EQ(response.effective_url, server.origin() + "/hello?x=1");
  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].path, "/hello");
  EXPECT_EQ(received[0].query, "x=1");
  EXPECT_EQ(received[0].header("user-agent"), "quorvane");
}

TEST(HttpExchange, ErrorStatusesAreResponsesWithReasonsFromTheTable) {
  struct Case {
    long status;
    std::string reason;
  } cases[] = {{404, "Not Found"},
               {500, "Internal Server Error"},
               {401, "Unauthorized"},
               {429, "Too Many Requests"},
               {299, ""}};
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    return ServedResponse{.status = std::stol(request.query), .body = "failed"};
  });
  HttpClient client;
  for (const auto& c : cases) {
    auto response =
        expect_response(client.send({.url = server.origin() + "/?" + std::to_string(c.status)}));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.reason);
    EXPECT_EQ(response.body, "failed");
  }
}

TEST(HttpExchange, MethodHeadersAndBodyAreSentAsGiven) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{.status = 201}; });
  HttpClient client;
  std::string body = "{\"name\":\"caf\xC3\xA9\"}" + std::string(200000, 'x');
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"POST", body, {{"Authorization", "Bearer tok-123"}, {"Content-Type", "application/json"}}},
      {"PUT", std::string("binary\0body", 11), {}},
      {"DELETE", std::nullopt, {{"Authorization", "Bearer other"}}},
      {"PATCH", std::string(), {}},
  };
  for (const auto& c : cases) {
    expect_response(client.send({.method = c.method,
                                 .url = server.origin() + "/items",
                                 .headers = c.headers,
                                 .body = c.body}));
  }
  auto received = server.requests();
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(received[i].method, cases[i].method);
    EXPECT_EQ(received[i].body, cases[i].body.value_or(""));
    for (const auto& [name, value] : cases[i].headers) {
      std::string lowered = name;
      for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(received[i].header(lowered), value);
    }
    // The body goes out as it is: no guessed form type, no 100-continue wait.
    if (cases[i].headers.empty()) {
      EXPECT_EQ(received[i].header("content-type"), std::nullopt);
    }
    EXPECT_EQ(received[i].header("expect"), std::nullopt);
  }
}

TEST(HttpExchange, OneClientReusesItsConnectionAcrossRequests) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{.body = "ok"}; });
  HttpClient client;
  expect_response(client.send({.url = server.origin() + "/first"}));
  expect_response(client.send({.method = "POST", .url = server.origin() + "/second", .body = "b"}));
  expect_response(client.send({.url = server.origin() + "/third"}));
  EXPECT_EQ(server.connections_accepted(), 1);
  HttpClient other;
  expect_response(other.send({.url = server.origin() + "/fourth"}));
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST(HttpExchange, RedirectsAreFollowedUnlessTurnedOff) {
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    if (request.path == "/old") {
      return ServedResponse{.status = 302, .headers = {{"Location", "/new"}, {"X-Hop", "first"}}};
    }
    return ServedResponse{.status = 200, .headers = {{"X-Final", "yes"}}, .body = "arrived"};
  });
  HttpClient following;
  auto followed = expect_response(following.send({.url = server.origin() + "/old"}));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.effective_url, server.origin() + "/new");
  EXPECT_EQ(followed.header("x-final"), "yes");
  EXPECT_EQ(followed.header("x-hop"), std::nullopt);  // only the final response's headers

  HttpClient staying({.follow_redirects = false});
  auto stayed = expect_response(staying.send({.url = server.origin() + "/old"}));
  EXPECT_EQ(stayed.status, 302);
  EXPECT_EQ(stayed.reason, "Found");
  EXPECT_EQ(stayed.header("location"), "/new");
}

TEST(HttpText, BodyIsDecodedFromTheDeclaredCharset) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string content_type;
    std::string body;
    std::string expected;
  } cases[] = {
      {"text/html; charset=Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"text/plain; charset=\"ISO-8859-1\"", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain;charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain", "ok \xFF end", "ok " + r + " end"},  // no charset: UTF-8, repaired
      {"", "\xEF\xBB\xBFwith bom", "with bom"},
      {"text/plain; charset=shift_jis", "A\x82", "A" + r},  // cut sequence
      {"text/plain; charset=no-such-charset", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    HttpResponse response;
    if (!c.content_type.empty()) response.headers = {{"content-type", c.content_type}};
    response.body = c.body;
    EXPECT_EQ(response.text(), c.expected);
  }
}

TEST(HttpText, DecodingWorksOnAResponseFromTheWire) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return ServedResponse{.headers = {{"Content-Type", "text/html; charset=Shift_JIS"}},
                          .body = "\x83\x65\x83\x58\x83\x67"};
  });
  HttpClient client;
  auto response = expect_response(client.send({.url = server.origin() + "/"}));
  EXPECT_EQ(response.text(), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");  // テスト
}

TEST(HttpFailures, TimeOutEndsTheRequestWithinTheConfiguredTime) {
  LoopbackHttpServer server(
      [](const ReceivedRequest&) { return ServedResponse{.body = "late", .stall = 3s}; });
  HttpClient client({.total_timeout = 300ms});
  auto started = std::chrono::steady_clock::now();
  auto result = client.send({.url = server.origin() + "/slow?token=secret-value"});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FailureKind::timed_out);
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 2s);
  EXPECT_EQ(result.error().text.find("secret-value"), std::string::npos) << result.error().text;
}

TEST(HttpFailures, KindsAndTextsWithoutQueryOrCredentials) {
  struct Case {
    std::string url;
    FailureKind kind;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(unused_port()) + "/path?key=secret-value",
       FailureKind::connect},
      {"http://user:secret-value@127.0.0.1:" + std::to_string(unused_port()) + "/path",
       FailureKind::connect},
      {"ftp://127.0.0.1/path?key=secret-value", FailureKind::other},
      {"http://127.0.0.1/path with space?key=secret-value", FailureKind::other},
  };
  HttpClient client({.total_timeout = 5s});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = client.send({.url = c.url});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
    EXPECT_EQ(result.error().text.find("secret-value"), std::string::npos) << result.error().text;
    EXPECT_NE(result.error().text.find("/path"), std::string::npos) << result.error().text;
  }
}

TEST(HttpSeams, AddressesComeFromTheEnvironmentOrTheRealDefaults) {
  {
    ScopedVariable base("CLOUDFLARE_API_BASE_URL", std::nullopt);
    ScopedVariable origin("QUORVANE_WORKER_ORIGIN", std::nullopt);
    EXPECT_EQ(cloudflare_api_base(), "https://api.cloudflare.com/client/v4");
    EXPECT_EQ(worker_origin("site", "me"), "https://site.me.workers.dev");
  }
  ScopedVariable base("CLOUDFLARE_API_BASE_URL", "http://127.0.0.1:9/client/v4");
  ScopedVariable origin("QUORVANE_WORKER_ORIGIN", "http://127.0.0.1:8");
  EXPECT_EQ(cloudflare_api_base(), "http://127.0.0.1:9/client/v4");
  EXPECT_EQ(worker_origin("site", "me"), "http://127.0.0.1:8");
  ScopedVariable per_site("QUORVANE_WORKER_ORIGIN", "http://127.0.0.1:8/{project}/x{project}");
  EXPECT_EQ(worker_origin("site", "me"), "http://127.0.0.1:8/site/xsite");
}

TEST(HttpSeams, SiteAddressesFollowTheWorkerSeamOnlyWhenItIsSet) {
  struct Case {
    const char* url;
    const char* expected;
  };
  {
    ScopedVariable origin("QUORVANE_WORKER_ORIGIN", std::nullopt);
    EXPECT_EQ(through_worker_seam("https://site.me.workers.dev/a"),
              "https://site.me.workers.dev/a");
  }
  ScopedVariable origin("QUORVANE_WORKER_ORIGIN", "http://127.0.0.1:8/{project}");
  const Case cases[] = {
      {"https://site.me.workers.dev", "http://127.0.0.1:8/site"},
      {"https://site.me.workers.dev/post/?q=1", "http://127.0.0.1:8/site/post/?q=1"},
      {"https://site.me.workers.dev?q=1", "http://127.0.0.1:8/site?q=1"},
      // Not a site address: left alone.
      {"http://site.me.workers.dev/", "http://site.me.workers.dev/"},
      {"https://example.com/a", "https://example.com/a"},
      {"https://me.workers.dev/", "https://me.workers.dev/"},
      {"https://a.b.me.workers.dev/", "https://a.b.me.workers.dev/"},
      {"https://-x.me.workers.dev/", "https://-x.me.workers.dev/"},
      {"https://site.me.workers.dev.evil.test/", "https://site.me.workers.dev.evil.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(through_worker_seam(c.url), c.expected) << c.url;
}

// A test CA and a server certificate for "example.test" made with openssl in
// a temporary folder, plus a second CA that did not sign anything.
class HttpsFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "qv-https-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    auto openssl = [](std::vector<std::string> arguments) {
      auto outcome = process::run_child(
          {.program = "openssl", .arguments = std::move(arguments), .working_folder = folder_});
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      ASSERT_TRUE(outcome->succeeded()) << outcome->standard_error;
    };
    for (std::string ca : {"ca", "other-ca"}) {
      openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out",
               ca + ".pem", "-days", "2", "-subj", "/CN=Quorvane Test " + ca});
    }
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=example.test"});
    std::ofstream(folder_ / "server.ext") << "subjectAltName=DNS:example.test\n";
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static fs::path folder_;
};
fs::path HttpsFixture::folder_;

TEST_F(HttpsFixture, VerifiedAgainstTheTestCaThroughTheConnectMapping) {
  LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{.body = "secure"}; },
                            fakes::TlsFiles{folder_ / "server.pem", folder_ / "server.key"});
  ScopedVariable mapping(
      "QUORVANE_CONNECT_TO",
      "other.test:443:127.0.0.1:1, example.test:443:127.0.0.1:" + std::to_string(server.port()));
  struct Case {
    std::optional<std::string> ca_file;
    bool succeeds;
  } cases[] = {
      {(folder_ / "ca.pem").string(), true},
      {(folder_ / "other-ca.pem").string(), false},
      {std::nullopt, false},  // the system's CAs do not know the test CA
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ca_file.value_or("system"));
    ScopedVariable ca("QUORVANE_CA_FILE", c.ca_file);
    HttpClient client({.total_timeout = 5s});
    auto result = client.send({.url = "https://example.test/page?key=secret-value"});
    if (c.succeeds) {
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(result->body, "secure");
      EXPECT_EQ(result->effective_url, "https://example.test/page?key=secret-value");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, FailureKind::tls) << result.error().text;
      EXPECT_EQ(result.error().text.find("secret-value"), std::string::npos);
    }
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// The TLS library must not tear its state down at exit under threads that are
// still using it: that corrupted the heap in nearly every such ending.
TEST_F(HttpsFixture, AProgramEndingWhileItsThreadsStillFetchEndsCleanly) {
  // The server writes to clients that are gone when the helper ends.
  ::signal(SIGPIPE, SIG_IGN);
  LoopbackHttpServer server([](const ReceivedRequest&) { return ServedResponse{.body = "secure"}; },
                            fakes::TlsFiles{folder_ / "server.pem", folder_ / "server.key"});
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"QUORVANE_CA_FILE", (folder_ / "ca.pem").string()},
      {"QUORVANE_CONNECT_TO", "example.test:443:127.0.0.1:" + std::to_string(server.port())}};
  for (int run = 0; run < 20; ++run) {
    auto outcome = process::run_child({.program = QUORVANE_HTTPS_UNTIL_EXIT,
                                       .arguments = {"https://example.test/", "0"},
                                       .environment = environment});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_TRUE(outcome->succeeded()) << "run " << run << ": " << outcome->status_display() << "\n"
                                      << outcome->standard_error;
  }
}

}  // namespace
}  // namespace quorvane::http
