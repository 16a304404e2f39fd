/*
 * Reads the error envelope and the retry header of a refused answer and words them for a person or
 * the log. refusal_text chooses by status: a 429 is worded from its header alone, any other status
 * from its phrase and the entries cloudflare_errors finds. What cannot be parsed is dropped, so a
 * body that is not JSON still gives a sentence with the status.
 */
#include "cloud/cloudflare_refusal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "cloud/cloudflare_rest.hpp"
#include "cloud/diagnostics.hpp"
#include "json/value.hpp"

namespace quorvane::cloud {
namespace {

constexpr long too_many_requests = 429;

// 0 stands for no usable code: absent, not a number, or a number as_i64 gives no value for.
long code_of(const json::Value& entry) {
  const json::Value* code = entry.find("code");
  if (code == nullptr || !code->is_number()) return 0;
  return static_cast<long>(code->as_number().as_i64().value_or(0));
}

std::string message_of(const json::Value& entry) {
  const json::Value* message = entry.find("message");
  return message != nullptr && message->is_string() ? message->as_string() : std::string();
}

std::string error_phrase(const CloudflareError& error) {
  if (error.code == 0) return error.message;
  if (error.message.empty()) return fmt::format("code {}", error.code);
  return fmt::format("{} (code {})", error.message, error.code);
}

// "in 40 seconds", "in 5 minutes": minutes rounded up once the wait is a minute or more.
std::string wait_phrase(std::chrono::seconds wait) {
  const long long seconds = wait.count();
  if (seconds < 60) return fmt::format("in {} second{}", seconds, seconds == 1 ? "" : "s");
  // Adding 59 before the whole division rounds up: 60 seconds give 1 minute, 61 give 2, 300 give
  // 5.
  const long long minutes = (seconds + 59) / 60;
  return fmt::format("in {} minute{}", minutes, minutes == 1 ? "" : "s");
}

// Without a readable wait the sentence still ends in advice, only a vaguer one.
std::string rate_limit_text(const http::HttpResponse& response) {
  const auto wait = retry_after(response);
  return fmt::format(
      "Cloudflare limits how many requests an account may make (1,200 in five minutes), and "
      "this account has reached the limit: try again {}",
      wait ? wait_phrase(*wait) : std::string("in a few minutes"));
}

}  // namespace

std::vector<CloudflareError> cloudflare_errors(std::string_view body) {
  std::vector<CloudflareError> errors;
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return errors;
  const json::Value* list = parsed->find("errors");
  if (list == nullptr || !list->is_array()) return errors;
  for (const json::Value& entry : list->as_array()) {
    if (!entry.is_object()) continue;
    CloudflareError error{code_of(entry), message_of(entry)};
    // An entry with neither code nor message is left out, so error_phrase always has something to
    // show and refusal_text joins no empty phrase.
    if (error.code != 0 || !error.message.empty()) errors.push_back(std::move(error));
  }
  return errors;
}

// Asking for code 0 would match an entry that has a message but no usable code.
bool has_error_code(std::string_view body, long code) {
  const auto errors = cloudflare_errors(body);
  return std::any_of(errors.begin(), errors.end(),
                     [&](const CloudflareError& error) { return error.code == code; });
}

std::optional<std::chrono::seconds> retry_after(const http::HttpResponse& response) {
  if (response.status != too_many_requests) return std::nullopt;
  const auto header = response.header("retry-after");
  if (!header) return std::nullopt;
  long long seconds = 0;
  const char* end = header->data() + header->size();
  const auto [stop, error] = std::from_chars(header->data(), end, seconds);
  // The number must fill the whole header value: "30" gives 30 seconds, while "30s", an HTTP date,
  // an empty value or one too large for long long gives none. A negative wait is refused too, so
  // callers can add the result to a time already slept.
  if (error != std::errc() || stop != end || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::string refusal_text(const http::HttpResponse& response) {
  if (response.status == too_many_requests) return rate_limit_text(response);
  std::string text = fmt::format("Cloudflare answered {}", status_text(response.status));
  const auto errors = cloudflare_errors(response.text());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // A colon opens the list and semicolons part its entries: "...: first (code 1); second (code
    // 2)". With no entries the sentence ends after the status.
    text += i == 0 ? ": " : "; ";
    text += error_phrase(errors[i]);
  }
  return text;
}

void log_refusal(std::string_view method, std::string_view path,
                 const http::HttpResponse& response) {
  diagnostic_line(fmt::format("[CLOUDFLARE_API] {} {} answered {}: {}", method, path,
                              status_text(response.status), response.text()));
}

}  // namespace quorvane::cloud
