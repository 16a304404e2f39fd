/*
 * Keeps one list of secrets for the process and hides them in a copy of a text. Remembering takes
 * the lock exclusively while masking shares it, so several threads can mask at once. Known secrets
 * are replaced first, then the values that follow a bearer scheme.
 */
#include "support/secret_mask.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace quorvane {
namespace {

struct KnownSecrets {
  std::shared_mutex lock;
  std::vector<std::string> secrets;  // longest first, so that no part of one is left over
};

KnownSecrets& known_secrets() {
  static KnownSecrets known;
  return known;
}

void replace_all(std::string& text, std::string_view secret) {
  // Resuming behind the inserted text keeps the loop finite even when the secret itself occurs in
  // "[hidden]".
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + hidden_secret_text.size())) {
    text.replace(at, secret.size(), hidden_secret_text);
  }
}

bool ends_bearer_value(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == ',' ||
         c == '}' || c == ']';
}

// Authorization values the process did not mint (a proxy's page echoing a
// request with another token) are hidden as well.
void hide_bearer_values(std::string& text) {
  constexpr std::string_view scheme = "Bearer ";
  for (std::size_t at = text.find(scheme); at != std::string::npos;
       at = text.find(scheme, at + scheme.size())) {
    const std::size_t start = at + scheme.size();
    // The first pass may have hidden this value already. Its closing "]" counts as an end
    // character, so replacing it again would turn "[hidden]" into "[hidden]]".
    if (text.compare(start, hidden_secret_text.size(), hidden_secret_text) == 0) continue;
    std::size_t end = start;
    while (end < text.size() && !ends_bearer_value(text[end])) ++end;
    if (end == start) continue;
    text.replace(start, end - start, hidden_secret_text);
  }
}

}  // namespace

void remember_secret(std::string_view secret) {
  if (secret.size() < shortest_remembered_secret) return;
  auto& known = known_secrets();
  std::unique_lock guard(known.lock);
  if (std::find(known.secrets.begin(), known.secrets.end(), secret) != known.secrets.end()) return;
  known.secrets.emplace_back(secret);
  // With "abcdefgh" ahead of "abcdefghij", masking the longer one would leave "[hidden]ij".
  std::stable_sort(
      known.secrets.begin(), known.secrets.end(),
      [](const std::string& left, const std::string& right) { return left.size() > right.size(); });
}

std::string mask_secrets(std::string_view text) {
  std::string out(text);
  {
    auto& known = known_secrets();
    std::shared_lock guard(known.lock);
    for (const std::string& secret : known.secrets) replace_all(out, secret);
  }
  hide_bearer_values(out);
  return out;
}

}  // namespace quorvane
