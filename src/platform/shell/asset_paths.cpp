/*
 * Converts between local paths and asset addresses, and decides which files may be served. A
 * request's URL path is decoded by path_of_asset_request and the result is then judged by
 * AssetScope::resolve, which works on real paths only. The set of picked files is the shared
 * mutable state and is guarded by the mutex.
 */
#include "platform/shell/asset_paths.hpp"

#include <cctype>

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

// Takes unsigned char because isalnum is undefined for negative values other than EOF.
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// canonical fails for a path that does not exist, so a missing file or folder gives none.
std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// Component-wise, so "/data/app2" is not inside "/data/app".
bool is_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  // Something must remain after the root's components: "/data/app/x.png" is inside "/data/app",
  // but "/data/app" itself is not.
  return p != path.end();
}

}  // namespace

std::string asset_address(std::string_view absolute_path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "asset://localhost/";
  for (char ch : absolute_path) {
    // Unsigned, so that bytes from 0x80 up index the digit table correctly: "é" becomes "%C3%A9".
    // A slash is encoded too, as "%2F".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
  return out;
}

std::optional<fs::path> path_of_asset_request(std::string_view url_path) {
  std::string decoded;
  decoded.reserve(url_path.size());
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    if (url_path[i] != '%') {
      decoded += url_path[i];
      continue;
    }
    // Both digits must be present, so a text ending in "%4" is refused.
    if (i + 2 >= url_path.size()) return std::nullopt;
    const int high = hex_value(url_path[i + 1]);
    const int low = hex_value(url_path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the slash.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  // "/%2Fhome%2F..." decodes to "//home/...": one leading slash is the URL's own.
  while (decoded.size() > 1 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
  fs::path path(decoded);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void AssetScope::allow_file(const fs::path& path) {
  auto resolved = real_path(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  // Stored in resolved form because resolve compares resolved paths. A file that did not exist
  // when it was picked is not added.
  picked_.insert(*resolved);
}

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
  auto resolved = real_path(requested);
  if (!resolved) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(*resolved, error)) return std::nullopt;
  // The roots are read without the lock since they do not change after construction.
  for (const auto& root : roots_) {
    auto real_root = real_path(root);
    if (real_root && is_inside(*resolved, *real_root)) return resolved;
  }
  std::lock_guard lock(mutex_);
  if (picked_.contains(*resolved)) return resolved;
  return std::nullopt;
}

}  // namespace quorvane::shell
