#pragma once
// The login token of wrangler's login, fetched from `wrangler auth token --json`
// once and then answered from memory to every REST call until it is cleared.
// It lives only in this process: never in a file, the credential store or a log.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::cloud {

// The cached token, or a new one from the tool (stored for later callers). The
// lock is held only to copy or store the text, never while the tool runs, so
// callers that find the slot empty at once each run the tool. The token is read
// from the last JSON object the tool prints. Fails with
// "Failed to run wrangler auth token command: {}",
// "ERR_WRANGLER_AUTH_TOKEN_FAILED: ... status: {}, stderr: '{}'",
// "ERR_WRANGLER_AUTH_TOKEN_PARSE_FAILED: ..." or, for a global API key,
// "ERR_WRANGLER_AUTH_TOKEN_UNSUPPORTED: ..."; no failure text carries the
// tool's standard output.
Result<std::string> get_wrangler_auth_token();

// A token a REST call can be signed with at once, without starting wrangler,
// in the order wrangler itself chooses its credential: none while a global API
// key and its e-mail address are set in the environment (the calls cannot use
// them); CLOUDFLARE_API_TOKEN of the environment; the token this process
// already holds; else the access token of wrangler's own login as its
// configuration folder keeps it, while that token has more than a minute left. Cloudflare may still
// refuse it (revoked, or renewed elsewhere): the caller then takes wrangler's road. Does not fail.
std::optional<std::string> login_token_at_hand(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Empties the cache and forgets the recent login answer; the next
// get_wrangler_auth_token and the next login check run the tool again.
void clear_wrangler_token_cache();

// How long a login check's answer that showed a login may stand in for a new
// check: a session stays valid far longer, and wrangler renews it itself in
// every command that needs it.
inline constexpr std::chrono::minutes recent_login_lifetime{5};

// The output of the last login check that showed a login, while it is younger
// than recent_login_lifetime at `now`; none otherwise. Does not fail.
std::optional<std::string> recent_login_answer(
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Keeps `output` as the answer of a login check that showed a login, made now.
void remember_login_answer(std::string output);

// Forgets the recent login answer alone (a new login starts). Does not fail.
void forget_login_answer();

// The form in which a token may be shown: its first 10 characters and "...",
// or "invalid" for a token of 10 characters or fewer.
std::string masked_token(std::string_view token);

// Every occurrence of `token` in `text` replaced by its masked form.
std::string mask_token_in(std::string_view text, std::string_view token);

}  // namespace quorvane::cloud
