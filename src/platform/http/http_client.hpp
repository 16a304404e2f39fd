#pragma once
// HTTP over libcurl for the Cloudflare API, deployed Workers and the other web
// services. TLS is always verified; a client keeps its connection alive between
// requests, so one client serves one thread.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::http {

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  // For example {"Authorization", "Bearer ..."}.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> body{};  // sent as is
};

struct HttpResponse {
  long status = 0;
  // The standard reason phrase for `status` from a fixed table, never from the
  // wire ("" if unknown).
  std::string reason{};
  std::vector<std::pair<std::string, std::string>> headers{};  // names lower-cased
  std::string body{};                                          // raw bytes
  std::string effective_url{};

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lower_name) const;
  // The body decoded from the declared charset (Content-Type charset=...) to
  // UTF-8; UTF-8 when none is declared; invalid sequences replaced by U+FFFD.
  std::string text() const;
};

enum class FailureKind { timed_out, connect, tls, other };

// `text` never contains the URL's query or user information: secrets travel
// there.
struct HttpFailure {
  FailureKind kind{};
  std::string text{};
};

struct ClientOptions {
  std::optional<std::chrono::milliseconds> total_timeout{};  // none: no time-out
  bool follow_redirects = true;
  std::string user_agent = "quorvane";
};

// QUORVANE_CA_FILE (a CA bundle used instead of the system's) and
// QUORVANE_CONNECT_TO ("host:port:connect-host:connect-port", comma-separated)
// apply to every client; proxies come from the environment.
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_{};
};

// The standard reason phrase of a status code, "" when not in the table.
std::string_view reason_phrase(long status);

// Test seams, read from the environment on each call, defaulting to the real
// addresses:
// CLOUDFLARE_API_BASE_URL or "https://api.cloudflare.com/client/v4".
std::string cloudflare_api_base();
// QUORVANE_WORKER_ORIGIN (each "{project}" in it replaced by the project) or
// "https://{project}.{subdomain}.workers.dev".
// Callers check both names first (a project name, `is_host_label`).
std::string worker_origin(std::string_view project, std::string_view subdomain);

// A site address "https://{project}.{subdomain}.workers.dev{rest}" sent to
// worker_origin(project, subdomain) + rest while QUORVANE_WORKER_ORIGIN is set,
// so that checks of a published site reach the same edge as the Worker calls.
// Any other address, or any address without the seam, is answered unchanged.
std::string through_worker_seam(std::string_view url);

// One label of a host name: 1 to 63 letters, digits and inner hyphens. A
// Workers subdomain must be one, or a request carrying a token could be sent
// to another host.
bool is_host_label(std::string_view text);

}  // namespace quorvane::http
