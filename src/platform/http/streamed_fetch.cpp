#include "platform/http/streamed_fetch.hpp"

#include "platform/http/curl_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace quorvane::http {
namespace {

using detail::add_header_line;
using detail::HeaderList;
using detail::trim;

// What the transfer has seen so far; the callbacks share it.
struct Transfer {
  const StreamedReader* reader = nullptr;
  ResponseHead head;
  bool head_complete = false;  // the blank line after the latest head arrived
  bool head_delivered = false;
  bool stopped_by_reader = false;

  // A head that the library will follow instead of handing its body over.
  bool is_followed_redirect() const {
    return head.status >= 300 && head.status < 400 && head.header("location").has_value();
  }

  Reading deliver_head() {
    head_delivered = true;
    return reader->on_head ? reader->on_head(head) : Reading::go_on;
  }
};

long status_of_line(std::string_view line) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  return std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
}

std::size_t receive_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.head = ResponseHead{status_of_line(line), {}};
    transfer.head_complete = false;
  } else if (trim(line).empty()) {
    transfer.head_complete = true;
    // The final head is handed over as soon as it is complete, so that a
    // refusal never waits for a body that may be slow or never come.
    if (transfer.head.status >= 200 && !transfer.is_followed_redirect() &&
        !transfer.head_delivered && transfer.deliver_head() == Reading::stop) {
      transfer.stopped_by_reader = true;
      return 0;
    }
  } else {
    add_header_line(transfer.head.headers, line);
  }
  return size * count;
}

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& transfer = *static_cast<Transfer*>(target);
  const std::size_t length = size * count;
  if (!transfer.head_delivered && transfer.deliver_head() == Reading::stop) {
    transfer.stopped_by_reader = true;
    return 0;  // any other count than `length` ends the transfer
  }
  if (transfer.reader->on_chunk &&
      transfer.reader->on_chunk(std::string_view(data, length)) == Reading::stop) {
    transfer.stopped_by_reader = true;
    return 0;
  }
  return length;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

std::expected<StreamedOutcome, HttpFailure> fetch_streamed(const StreamedRequest& request,
                                                           const StreamedReader& reader) {
  detail::initialise_curl_once();
  detail::EasyHandle owned(curl_easy_init());
  if (!owned) {
    return std::unexpected(HttpFailure{FailureKind::other, "could not create an HTTP client"});
  }
  CURL* handle = owned.get();
  Transfer transfer;
  transfer.reader = &reader;
  std::array<char, CURL_ERROR_SIZE> message{};

  HeaderList connect_to;
  detail::apply_common_options(handle, request.url, message.data(), connect_to);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed_time.count()));
  }
  // A proxy's answer to CONNECT is no head of the page's.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receive_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK || transfer.stopped_by_reader) {
    if (!transfer.head_delivered) transfer.deliver_head();
    return StreamedOutcome{std::move(transfer.head), transfer.stopped_by_reader};
  }
  // Once the final head is in, a failure only ends the body early.
  if (transfer.head_delivered || (transfer.head_complete && !transfer.is_followed_redirect())) {
    if (!transfer.head_delivered) transfer.deliver_head();
    return StreamedOutcome{std::move(transfer.head), true,
                           detail::failure(code, message.data(), request.url)};
  }
  return std::unexpected(detail::failure(code, message.data(), request.url));
}

}  // namespace quorvane::http
