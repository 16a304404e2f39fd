#include "cloud/cloudflare_call.hpp"

#include <algorithm>
#include <thread>

#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/login_token.hpp"

namespace quorvane::cloud {
namespace {

constexpr long authentication_error = 10000;

http::HttpRequest request_of(const CloudflareCall& call, std::string_view token) {
  http::HttpRequest request{.method = call.method,
                            .url = http::cloudflare_api_base() + call.path,
                            .headers = {{"Authorization", "Bearer " + std::string(token)}},
                            .body = call.json_body};
  if (call.json_body) request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

// Even a wait of 0 seconds gives Cloudflare a moment.
constexpr std::chrono::seconds shortest_pause{1};

// The pause before the call is sent again after a rate-limited answer, when
// the call may be repeated and the pause keeps the time slept so far within
// the call's patience.
std::optional<std::chrono::seconds> pause_to_repeat(const CloudflareCall& call,
                                                    const http::HttpResponse& response,
                                                    std::chrono::seconds slept) {
  if (call.repeat != Repeat::allowed) return std::nullopt;
  const auto wait = retry_after(response);
  if (!wait) return std::nullopt;
  const auto pause = std::max(*wait, shortest_pause);
  if (slept + pause > call.patience) return std::nullopt;
  return pause;
}

// Sends until the answer is not a rate limit that may be waited out.
CallResult send_patiently(http::HttpClient& client, const CloudflareCall& call,
                          std::string_view token) {
  const http::HttpRequest request = request_of(call, token);
  std::chrono::seconds slept{0};
  while (true) {
    auto response = client.send(request);
    if (!response) return std::unexpected(CallFailure{NoAnswer::transport, response.error().text});
    if (!is_success_status(response->status)) log_refusal(call.method, call.path, *response);
    const auto pause = pause_to_repeat(call, *response, slept);
    if (!pause) return std::move(*response);
    std::this_thread::sleep_for(*pause);
    slept += *pause;
  }
}

CallResult send_with_login_token(http::HttpClient& client, const CloudflareCall& call) {
  auto token = get_wrangler_auth_token();
  if (!token) return std::unexpected(CallFailure{NoAnswer::login_token, token.error()});
  return send_patiently(client, call, *token);
}

}  // namespace

bool refuses_token(const http::HttpResponse& response) {
  return response.status == 401 || response.status == 403 ||
         (!is_success_status(response.status) &&
          has_error_code(response.text(), authentication_error));
}

CallResult call_with_login(http::HttpClient& client, const CloudflareCall& call) {
  auto answer = send_with_login_token(client, call);
  if (!answer || !refuses_token(*answer)) return answer;
  // wrangler renews an expired login on its next run; the token kept from the
  // last one stays refused until it is asked again.
  clear_wrangler_token_cache();
  return send_with_login_token(client, call);
}

CallResult call_with_token(http::HttpClient& client, const CloudflareCall& call,
                           std::string_view token) {
  return send_patiently(client, call, token);
}

}  // namespace quorvane::cloud
