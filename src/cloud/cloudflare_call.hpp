#pragma once
// One way for every Cloudflare REST call: signed with wrangler's login token
// (renewed once when Cloudflare refuses it) or with a token the caller holds;
// a call that may be repeated waits out a rate limit as Cloudflare asks; each
// refused answer is written whole to the diagnostic log. The caller judges the
// status of the answer it gets and words a refusal with refusal_text
// (cloud/cloudflare_refusal.hpp).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"

namespace quorvane::cloud {

// Whether a call may be sent again when Cloudflare asks it to wait: reads and
// deletions of named things may; a call whose second coming would do more
// than the first may not.
enum class Repeat : bool { never, allowed };

// The longest a call waits, in all, for Cloudflare's rate limit to lift before
// it answers the 429 it got. Cloudflare's own block lasts five minutes: a
// longer wait is told to the person instead.
inline constexpr std::chrono::seconds rate_limit_patience{60};

struct CloudflareCall {
  std::string method = "GET";
  std::string path{};  // below the REST base, query included
  std::optional<std::string> json_body{};
  Repeat repeat = Repeat::allowed;
  // The time slept between tries counts against it, not the wait asked for:
  // every try sleeps at least a second, also when asked to wait none.
  std::chrono::seconds patience = rate_limit_patience;
};

// Why no answer came: the login token could not be read from wrangler (its
// error text), or the request could not be sent or read (the client's text).
enum class NoAnswer { login_token, transport };
struct CallFailure {
  NoAnswer kind;
  std::string text;
};

using CallResult = std::expected<http::HttpResponse, CallFailure>;

// Sends `call` signed with the login token of get_wrangler_auth_token. When
// Cloudflare refuses the token (401, 403, or an error with code 10000) the
// cached token is dropped, wrangler is asked for a new one (it renews an
// expired login itself) and the call is sent once more. Answers the last
// answer, whatever its status.
CallResult call_with_login(http::HttpClient& client, const CloudflareCall& call);

// Whether Cloudflare refused the credential that signed the call: 401, 403, or
// an error with code 10000 (how it answers a token it does not take, whether
// unknown, revoked or expired).
bool refuses_token(const http::HttpResponse& response);

// Sends `call` signed with `token`, which is never renewed.
CallResult call_with_token(http::HttpClient& client, const CloudflareCall& call,
                           std::string_view token);

}  // namespace quorvane::cloud
