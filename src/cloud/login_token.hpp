#pragma once
// The login token of wrangler's login, fetched from `wrangler auth token --json`
// once and then answered from memory to every REST call until it is cleared.
// It lives only in this process: never in a file, the credential store or a log.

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

// Empties the cache; the next get_wrangler_auth_token runs the tool again.
void clear_wrangler_token_cache();

// The form in which a token may be shown: its first 10 characters and "...",
// or "invalid" for a token of 10 characters or fewer.
std::string masked_token(std::string_view token);

// Every occurrence of `token` in `text` replaced by its masked form.
std::string mask_token_in(std::string_view text, std::string_view token);

}  // namespace quorvane::cloud
