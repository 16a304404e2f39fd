#include "cloud/login_token.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>

#include "cloud/tool_output.hpp"
#include "cloud/wrangler_run.hpp"
#include "json/value.hpp"
#include "support/file_io.hpp"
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

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The file in which wrangler keeps its login, where wrangler itself looks: the
// old ~/.wrangler when it is a folder, else .wrangler in the XDG configuration
// folder; default.toml, or the file of the API environment wrangler is told
// to use.
std::optional<std::filesystem::path> wrangler_login_file() {
  const auto home = environment_text("HOME");
  std::filesystem::path folder;
  std::error_code ignored;
  if (home && std::filesystem::is_directory(std::filesystem::path(*home) / ".wrangler", ignored)) {
    folder = std::filesystem::path(*home) / ".wrangler";
  } else if (auto config = environment_text("XDG_CONFIG_HOME")) {
    folder = std::filesystem::path(*config) / ".wrangler";
  } else if (home) {
    folder = std::filesystem::path(*home) / ".config" / ".wrangler";
  } else {
    return std::nullopt;
  }
  const std::string environment =
      environment_text("WRANGLER_API_ENVIRONMENT").value_or("production");
  return folder / "config" / (environment == "production" ? "default.toml" : environment + ".toml");
}

// The quoted value of a top-level `name = "value"` line of wrangler's login
// file (TOML basic strings; the values wrangler writes there hold no escapes).
std::optional<std::string> quoted_value(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('[')) break;
    if (!line.starts_with(name)) continue;
    std::string_view rest = std::string_view(line).substr(name.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('"')) return std::nullopt;
    rest.remove_prefix(1);
    const auto end = rest.find('"');
    if (end == std::string_view::npos || rest.substr(0, end).find('\\') != std::string_view::npos)
      return std::nullopt;
    return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

// "2026-12-17T13:49:44.123Z" as a time; none for any other form.
std::optional<std::chrono::system_clock::time_point> utc_time(const std::string& text) {
  std::tm parts{};
  char zone = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6)
    return std::nullopt;
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  if (rest.size() == 1) zone = rest.front();
  if (zone != 'Z') return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t seconds = ::timegm(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// The access token of wrangler's login while it has more than a minute left:
// wrangler itself would sign its requests with it until it expires.
std::optional<std::string> unexpired_login_file_token(std::chrono::system_clock::time_point now) {
  const auto file = wrangler_login_file();
  if (!file) return std::nullopt;
  const auto text = read_whole_file(*file);
  if (!text) return std::nullopt;
  auto token = quoted_value(*text, "oauth_token");
  const auto expires = quoted_value(*text, "expiration_time");
  const auto expiry = expires ? utc_time(*expires) : std::nullopt;
  if (!token || token->empty() || !expiry || *expiry - now <= std::chrono::minutes(1))
    return std::nullopt;
  remember_secret(*token);
  return token;
}

}  // namespace

std::optional<std::string> login_token_at_hand(std::chrono::system_clock::time_point now) {
  // Each under its current name, else the older one wrangler still reads.
  const auto variable = [](const char* name, const char* older) {
    auto value = environment_text(name);
    return value ? value : environment_text(older);
  };
  if (variable("CLOUDFLARE_API_KEY", "CF_API_KEY") && variable("CLOUDFLARE_EMAIL", "CF_EMAIL"))
    return std::nullopt;
  if (auto token = variable("CLOUDFLARE_API_TOKEN", "CF_API_TOKEN")) return token;
  {
    auto& cache = token_cache();
    std::lock_guard guard(cache.lock);
    if (cache.token) return cache.token;
  }
  return unexpired_login_file_token(now);
}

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
