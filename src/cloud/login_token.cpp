#include "cloud/login_token.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "cloud/wrangler_run.hpp"
#include "json/value.hpp"

namespace quorvane::cloud {
namespace {

struct TokenCache {
  std::mutex lock;
  std::optional<std::string> token;
};

TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

std::optional<std::string> token_member(std::string_view output) {
  auto parsed = json::parse(output);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* token = parsed->find("token");
  if (token == nullptr || !token->is_string()) return std::nullopt;
  return token->as_string();
}

Result<std::string> fetch_token() {
  auto run = run_wrangler({"auth", "token", "--json"});
  if (!run) return fail(fmt::format("Failed to run wrangler auth token command: {}", run.error()));
  if (!run->succeeded()) {
    return fail(fmt::format(
        "ERR_WRANGLER_AUTH_TOKEN_FAILED: wrangler command exited with error. status: {}, stdout: "
        "'{}', stderr: '{}'",
        run->status, run->standard_output, run->standard_error));
  }
  auto token = token_member(run->standard_output);
  if (!token) {
    return fail(fmt::format(
        "ERR_WRANGLER_AUTH_TOKEN_PARSE_FAILED: Success but failed to parse token from stdout. "
        "stdout: '{}', stderr: '{}'",
        run->standard_output, run->standard_error));
  }
  return std::move(*token);
}

}  // namespace

Result<std::string> get_wrangler_auth_token() {
  auto& cache = token_cache();
  {
    std::lock_guard guard(cache.lock);
    if (cache.token) return *cache.token;
  }
  QV_TRY_ASSIGN(auto token, fetch_token());
  std::lock_guard guard(cache.lock);
  cache.token = token;
  return token;
}

void clear_wrangler_token_cache() {
  auto& cache = token_cache();
  std::lock_guard guard(cache.lock);
  cache.token.reset();
}

std::string masked_token(std::string_view token) {
  // Characters, not bytes: a cut inside a UTF-8 sequence would show half a character.
  std::size_t characters = 0;
  std::size_t cut = token.size();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if ((static_cast<unsigned char>(token[i]) & 0xC0) == 0x80) continue;
    if (characters == 10) {
      cut = i;
      break;
    }
    ++characters;
  }
  if (cut == token.size()) return "invalid";
  return std::string(token.substr(0, cut)) + "...";
}

std::string mask_token_in(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
  const std::string masked = masked_token(token);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, from)) {
    out.append(text.substr(from, at - from)).append(masked);
    from = at + token.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace quorvane::cloud
