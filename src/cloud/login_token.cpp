#include "cloud/login_token.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "json/value.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::cloud {
namespace {

constexpr std::string_view parse_failure_text =
    "ERR_WRANGLER_AUTH_TOKEN_PARSE_FAILED: Success but failed to parse token from stdout (the "
    "output is not shown: it may hold a credential)";
constexpr std::string_view global_key_text =
    "ERR_WRANGLER_AUTH_TOKEN_UNSUPPORTED: wrangler is signed in with CLOUDFLARE_API_KEY and "
    "CLOUDFLARE_EMAIL, which the Cloudflare REST calls cannot use; sign in with wrangler login or "
    "set CLOUDFLARE_API_TOKEN";

struct TokenCache {
  std::mutex lock;
  std::optional<std::string> token;
  std::optional<std::string> login_answer;
  std::chrono::steady_clock::time_point login_answered_at;
};

TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

// wrangler prints `{"type": "oauth" | "api_token", "token": ...}`, or with a
// global key `{"type": "api_key", "key": ..., "email": ...}`, possibly after a
// warning. Every credential it holds is remembered so that no text can show it.
Result<std::string> token_from_output(std::string_view output) {
  auto object = last_json_object(output);
  if (!object) return fail(std::string(parse_failure_text));
  for (std::string_view member : {"token", "key"}) {
    const json::Value* value = object->find(member);
    if (value != nullptr && value->is_string()) remember_secret(value->as_string());
  }
  const json::Value* type = object->find("type");
  if (type != nullptr && type->is_string() && type->as_string() == "api_key") {
    return fail(std::string(global_key_text));
  }
  const json::Value* token = object->find("token");
  if (token == nullptr || !token->is_string()) return fail(std::string(parse_failure_text));
  return token->as_string();
}

// The tool's standard output is never part of a failure text: on success it is
// the credential itself.
Result<std::string> fetch_token() {
  auto run = run_wrangler({.arguments = {"auth", "token", "--json"}, .output = ToolOutput::secret});
  if (!run) return fail(fmt::format("Failed to run wrangler auth token command: {}", run.error()));
  if (!run->succeeded()) {
    return fail(fmt::format(
        "ERR_WRANGLER_AUTH_TOKEN_FAILED: wrangler command exited with error. status: {}, "
        "stderr: '{}'",
        run->status, mask_secrets(run->standard_error)));
  }
  return token_from_output(run->standard_output);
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
  cache.login_answer.reset();
}

std::optional<std::string> recent_login_answer(std::chrono::steady_clock::time_point now) {
  auto& cache = token_cache();
  std::lock_guard guard(cache.lock);
  if (!cache.login_answer || now - cache.login_answered_at >= recent_login_lifetime)
    return std::nullopt;
  return cache.login_answer;
}

void remember_login_answer(std::string output) {
  auto& cache = token_cache();
  std::lock_guard guard(cache.lock);
  cache.login_answer = std::move(output);
  cache.login_answered_at = std::chrono::steady_clock::now();
}

void forget_login_answer() {
  auto& cache = token_cache();
  std::lock_guard guard(cache.lock);
  cache.login_answer.reset();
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
