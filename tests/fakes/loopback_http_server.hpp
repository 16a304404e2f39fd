#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests: a handler answers each request,
// connections stay open between requests (so a client's reuse shows in
// `connections_accepted`), an answer can stall to provoke a client's time-out,
// and every request received is recorded. With certificate files it speaks TLS.
//
//   quorvane::fakes::LoopbackHttpServer server([](const quorvane::fakes::ReceivedRequest& r) {
//     return quorvane::fakes::ServedResponse{.status = 200, .body = "hello"};
//   });
//   client.send({.url = server.origin() + "/path"});

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"

namespace quorvane::fakes {

struct ReceivedRequest {
  std::string method{};
  std::string target{};  // as on the request line: path and query
  std::string path{};
  std::string query{};                                         // without the "?"
  std::vector<std::pair<std::string, std::string>> headers{};  // names lower-cased
  std::string body{};
  int connection = 0;  // 1 for the first connection accepted, 2 for the next ...

  std::optional<std::string> header(std::string_view lower_name) const;
};

struct ServedResponse {
  long status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // The phrase on the status line; deliberately not the standard one, so that
  // tests see where a client's reason phrase comes from.
  std::string reason = "Loopback";
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds stall{0};
  // Closes the connection after answering.
  bool close_connection = false;
};

struct TlsFiles {
  std::filesystem::path certificate_chain{};  // PEM, the server's certificate first
  std::filesystem::path private_key{};        // PEM
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ServedResponse(const ReceivedRequest&)>;
  using PlainHandler = std::function<http::HttpResponse(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
  // A handler answering with a client-side response type (status, headers, body).
  explicit LoopbackHttpServer(PlainHandler handler, std::optional<TlsFiles> tls = std::nullopt);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (or "https://..." with TLS).
  std::string origin() const;
  std::vector<ReceivedRequest> requests() const;
  int connections_accepted() const;
  // Stops accepting, ends open connections and joins every thread; also done
  // by the destructor.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_{};
};

}  // namespace quorvane::fakes
