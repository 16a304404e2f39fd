#pragma once
// A GET whose answer is handed over as it arrives: first its head, then its body
// chunk by chunk, and the reader decides after each whether to go on. The link
// preview and the status check need this so that they never download a page
// they will not use; the ordinary client reads every body whole.
//
// The transfer is set up as the HTTP client sets up its own: http and https
// only, TLS verified, redirects followed (at most ten), proxies from the
// environment, and the test seams QUORVANE_CA_FILE and QUORVANE_CONNECT_TO.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"

namespace quorvane::http {

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};  // names lower-cased

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lower_name) const;
};

enum class Reading { go_on, stop };

struct StreamedRequest {
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds total_timeout{};    // zero: none
  std::chrono::milliseconds connect_timeout{};  // zero: libcurl's own (300 s)
  // The transfer fails once fewer than `low_speed_bytes` a second arrived for
  // `low_speed_time` on end; zero: never.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{};
};

struct StreamedReader {
  // Called once, with the final answer's head, before any body chunk.
  std::function<Reading(const ResponseHead&)> on_head;
  // Called for each body chunk, unless reading was stopped.
  std::function<Reading(std::string_view chunk)> on_chunk;
};

struct StreamedOutcome {
  ResponseHead head{};
  // The body ended early: the reader stopped it, or the transfer failed (the
  // time-out included) once the head had arrived.
  bool cut_short = false;
  // Why the transfer ended early when the reader did not stop it.
  std::optional<HttpFailure> failure{};
};

// Fails only when no head arrived (connection, TLS, time-out, invalid address,
// too many redirects); the text is the HTTP client's kind of text, without the
// address's query.
std::expected<StreamedOutcome, HttpFailure> fetch_streamed(const StreamedRequest& request,
                                                           const StreamedReader& reader);

}  // namespace quorvane::http
