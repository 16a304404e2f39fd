/*
 * Makes single GET requests for a caller. fetch_remote_text checks the headers before it sends
 * anything and returns the whole body, turning an answer outside 2xx into an error that carries
 * that body. check_url_status uses the streamed reader instead, so it can end at the head and
 * treat any status as a result. Both pass the address through the worker seam first.
 */
#include "system/remote_fetches.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/http/http_client.hpp"
#include "platform/http/streamed_fetch.hpp"
#include "system/status_text.hpp"

namespace quorvane::system {

using http::fetch_streamed;
using http::Reading;
using http::ResponseHead;
using http::StreamedReader;
using http::StreamedRequest;
namespace {

constexpr std::chrono::milliseconds remote_text_timeout{10'000};
constexpr std::chrono::milliseconds status_check_timeout{5'000};

bool is_token_character(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // std::strchr also matches the null that ends its list, so a null character has to be ruled out
  // first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

Status check_headers(const HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_name(name)) return fail("invalid HTTP header name: " + name);
    // The error text names the header but leaves its value out.
    if (!is_valid_header_value(value)) return fail("invalid HTTP header value for " + name);
  }
  return {};
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_token_character);
}

bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // As unsigned char, bytes from 0x80 up are large rather than negative and so pass. "a\r\nb"
    // fails on its carriage return; an empty value passes.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

Result<std::string> fetch_remote_text(const std::string& url, const HeaderPairs& headers) {
  if (auto checked = check_headers(headers); !checked) {
    return fail("HTTP Connection Error: " + checked.error());
  }
  // No User-Agent of the program's own: the caller's headers are all it sends.
  http::HttpClient client({.total_timeout = remote_text_timeout, .user_agent = ""});
  // A site's own address reaches the same edge as the Worker calls (the seam
  // is set only where the edge runs on loopback).
  auto response =
      client.send({.method = "GET", .url = http::through_worker_seam(url), .headers = headers});
  if (!response) return fail("HTTP Connection Error: " + response.error().text);
  std::string text = response->text();
  if (!is_success(response->status)) {
    return fail("HTTP Error " + status_text(response->status) + ": " + text);
  }
  return text;
}

Result<std::uint16_t> check_url_status(const std::string& url) {
  // Stopping at the head leaves no chunks to handle, so the second callback is empty.
  StreamedReader reader{[](const ResponseHead&) { return Reading::stop; }, {}};
  auto fetched = fetch_streamed(
      {.url = http::through_worker_seam(url), .headers = {}, .total_timeout = status_check_timeout},
      reader);
  if (!fetched) return fail("Connection error: " + fetched.error().text);
  return static_cast<std::uint16_t>(fetched->head.status);
}

}  // namespace quorvane::system
