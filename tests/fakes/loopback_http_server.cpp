/*
 * Serves HTTP/1.1 over plain or TLS sockets, with one acceptor thread and one thread for each
 * connection. The constructor binds the listener and starts accept_loop, which numbers each
 * connection and hands it to serve; serve then loops through read_request, the handler and the
 * reply until either side ends. The threads share State, whose mutex guards the stop flag, the
 * recorded requests, the open sockets and the thread list. The handler, TLS context, listener and
 * port are set before the acceptor starts and are read without the lock. stop() sets the flag,
 * wakes blocked threads and joins the acceptor before the connections.
 */
#include "fakes/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/crypto_lifetime.hpp"

namespace quorvane::fakes {
namespace {

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // a plain char holds for bytes above 0x7F.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* connection) const { SSL_free(connection); }
};

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* tls) : fd_(fd), tls_(tls) {}
  ~Stream() {
    // The TLS close notice has to go out while the descriptor is still open; the SSL object itself
    // is freed afterwards, when the members are destroyed.
    if (tls_) SSL_shutdown(tls_.get());
    ::close(fd_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Bytes read; 0 at the end or on failure.
  std::size_t read(char* into, std::size_t size) {
    if (tls_) {
      int count = SSL_read(tls_.get(), into, static_cast<int>(size));
      return count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    ssize_t count;
    do {
      count = ::recv(fd_, into, size, 0);
    } while (count < 0 && errno == EINTR);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t count;
      if (tls_) {
        count = SSL_write(tls_.get(), data.data(), static_cast<int>(data.size()));
      } else {
        do {
          // MSG_NOSIGNAL turns a send to a client that has gone into an error return; without it
          // SIGPIPE would by default end the whole test process.
          count = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        } while (count < 0 && errno == EINTR);
      }
      if (count <= 0) return false;
      // A send may take only part of the data, so the loop goes on with what is left.
      data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

 private:
  int fd_;
  std::unique_ptr<SSL, SslDeleter> tls_;
};

std::string status_line_reason(const ServedResponse& response) {
  return response.reason.empty() ? "Loopback" : response.reason;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view lower_name) {
  return std::ranges::any_of(headers,
                             [&](const auto& h) { return lower_case(h.first) == lower_name; });
}

}  // namespace

// Compares exactly, so the name must be passed in lower case, as read_request stores it. When a
// header is repeated, the first one wins.
std::optional<std::string> ReceivedRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

struct LoopbackHttpServer::State {
  Handler handler;
  std::unique_ptr<SSL_CTX, SslContextDeleter> tls;
  int listener = -1;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stopped_signal;
  bool stopped = false;
  std::vector<ReceivedRequest> received;
  int accepted = 0;
  std::set<int> open_sockets;
  std::vector<std::thread> connections;

  void accept_loop();
  void serve(int fd, int connection);
  bool read_request(Stream& stream, std::string& buffer, ReceivedRequest& request);
  // True when the full duration passed, false when the server stopped first. The flag is tested
  // under the mutex that stop() holds to set it, so a stop just before the wait is not missed.
  bool wait_or_stop(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !stopped_signal.wait_for(lock, duration, [&] { return stopped; });
  }
};

void LoopbackHttpServer::State::accept_loop() {
  while (true) {
    pollfd watched{listener, POLLIN, 0};
    // The 50 ms limit lets the loop look at the stop flag regularly even when no client connects.
    int ready = ::poll(&watched, 1, 50);
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
    }
    if (ready <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The flag is tested again under the same lock that registers the connection. So stop() either
    // finds the socket in open_sockets and shuts it down, or this loop sees the flag and closes
    // the socket itself.
    std::lock_guard lock(mutex);
    if (stopped) {
      ::close(fd);
      return;
    }
    int connection = ++accepted;
    open_sockets.insert(fd);
    connections.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

// Takes one request off the front of the buffer, reading more as needed. False means that the
// stream ended early or the request line lacks its two spaces; serve then drops the connection
// without an answer.
bool LoopbackHttpServer::State::read_request(Stream& stream, std::string& buffer,
                                             ReceivedRequest& request) {
  std::array<char, 16384> chunk{};
  std::size_t end_of_head;
  while ((end_of_head = buffer.find("\r\n\r\n")) == std::string::npos) {
    std::size_t count = stream.read(chunk.data(), chunk.size());
    if (count == 0) return false;
    buffer.append(chunk.data(), count);
  }
  std::string_view head(buffer.data(), end_of_head);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
  request.method = std::string(request_line.substr(0, first_space));
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4, "/a?x=1", which splits into path "/a" and query "x=1".
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? "" : request.target.substr(question + 1);

  // A head without header lines has no line break, so the position starts at its end and the loop
  // is skipped.
  std::size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (position < head.size()) {
    std::size_t next = head.find("\r\n", position);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(position, next - position);
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(lower_case(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    }
    position = next + 2;
  }
  // The views into the head point into this buffer, so they must not be used after the erase.
  // Bytes past the blank line stay, as they belong to the body or to the next request.
  buffer.erase(0, end_of_head + 4);

  std::size_t length = 0;
  if (auto declared = request.header("content-length")) length = std::stoul(*declared);
  while (buffer.size() < length) {
    std::size_t count = stream.read(chunk.data(), chunk.size());
    if (count == 0) return false;
    buffer.append(chunk.data(), count);
  }
  // Without a Content-Length header the length is 0 and the body stays empty.
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

void LoopbackHttpServer::State::serve(int fd, int connection) {
  SSL* tls_connection = nullptr;
  if (tls) {
    tls_connection = SSL_new(tls.get());
    SSL_set_fd(tls_connection, fd);
  }
  {
    // The stream is declared before the lock at the end of this block and so is destroyed after
    // it. The descriptor thus leaves open_sockets before it is closed, and stop() can't shut down
    // a reused number.
    Stream stream(fd, tls_connection);
    bool handshake_done = !tls_connection || SSL_accept(tls_connection) == 1;
    std::string buffer;
    while (handshake_done) {
      ReceivedRequest request;
      request.connection = connection;
      if (!read_request(stream, buffer, request)) break;
      {
        // Recorded before the handler runs, so a request shows in requests() even if its answer
        // stalls or is cut off.
        std::lock_guard lock(mutex);
        received.push_back(request);
      }
      // Called without the lock, so the handler may itself ask the server for its requests, but
      // handlers of different connections can run at the same time.
      ServedResponse response = handler(request);
      if (response.stall.count() > 0 && !wait_or_stop(response.stall)) break;
      bool close_after = response.close_connection ||
                         lower_case(request.header("connection").value_or("")) == "close";
      std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                         status_line_reason(response) + "\r\n";
      for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
      // A handler that sets its own Content-Length keeps it, even when it differs from the body's
      // size.
      if (!has_header(response.headers, "content-length")) {
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      }
      if (close_after) text += "Connection: close\r\n";
      text += "\r\n";
      // A HEAD answer still declares the body's length but leaves the body out.
      if (request.method != "HEAD") text += response.body;
      if (!stream.write(text) || close_after) break;
    }
    std::lock_guard lock(mutex);
    open_sockets.erase(fd);
  }
}

// Wraps the plain handler and delegates; reason, stall and close_connection keep their defaults.
LoopbackHttpServer::LoopbackHttpServer(PlainHandler handler, std::optional<TlsFiles> tls)
    : LoopbackHttpServer(Handler([handler = std::move(handler)](const ReceivedRequest& request) {
                           http::HttpResponse plain = handler(request);
                           return ServedResponse{.status = plain.status,
                                                 .headers = std::move(plain.headers),
                                                 .body = std::move(plain.body)};
                         }),
                         std::move(tls)) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::optional<TlsFiles> tls)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  if (tls) {
    state_->tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!state_->tls ||
        SSL_CTX_use_certificate_chain_file(state_->tls.get(), tls->certificate_chain.c_str()) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(state_->tls.get(), tls->private_key.c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("loopback server: cannot load the TLS certificate or key");
    }
  }
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below, so servers can
  // run side by side.
  address.sin_port = 0;
  if (state_->listener < 0 ||
      ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0) {
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  socklen_t size = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &size);
  state_->port = ntohs(address.sin_port);
  // The thread holds a bare pointer to the state; that is enough because stop() joins it before
  // the state is released.
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
}

void LoopbackHttpServer::stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    // Wakes connection threads blocked in a read.
    for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopped_signal.notify_all();
  if (state_->acceptor.joinable()) state_->acceptor.join();
  {
    // With the acceptor joined, the list can't grow any more. It is moved out so that the joins
    // run without the mutex, which each connection thread needs to finish.
    std::lock_guard lock(state_->mutex);
    connections = std::move(state_->connections);
  }
  for (auto& connection : connections) connection.join();
  ::close(state_->listener);
}

int LoopbackHttpServer::port() const {
  return state_->port;
}

std::string LoopbackHttpServer::origin() const {
  return std::string(state_->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

int LoopbackHttpServer::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace quorvane::fakes
