/*
 * Forms the names under which images are stored and finds them again in HTML. The hash functions
 * feed bytes to one Sha256 helper and keep 16 digits of its result; the name functions join such a
 * hash with a suffix or extension chosen from the code tables. extract_data_hashes goes the other
 * way and accepts just values of that same length, so the digit count here and there must stay
 * equal.
 */
#include "media/asset_names.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "support/crypto_lifetime.hpp"

namespace quorvane::media {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One digest computation: update may be called repeatedly, but short_hex finalises the context, so
// it comes last and once per object.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }

  // The first 8 digest bytes as 16 lower-case hexadecimal digits.
  std::string short_hex() {
    // Sized for the largest digest OpenSSL knows; SHA-256 fills 32 bytes, of which 8 are used.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < 8; ++i) {
      // High half first, so the byte 0x3F becomes "3f".
      hex += digits[digest[i] >> 4];
      hex += digits[digest[i] & 0x0F];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

bool is_hex_digits(std::string_view text) {
  // The unsigned char parameter keeps bytes above 127 from reaching isxdigit as negative values,
  // which would be undefined. Empty text passes, so the caller has to check the length itself.
  return std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

std::string_view format_extension(std::int32_t format_code) {
  switch (format_code) {
    case target_format::webp:
      return "webp";
    case target_format::png:
      return "png";
    case target_format::jpeg:
      return "jpg";
    case target_format::gif:
      return "gif";
    case target_format::svg:
      return "svg";
    case target_format::avif:
      return "avif";
    default:
      return "bin";
  }
}

std::string_view size_name(std::int32_t size_code) {
  switch (size_code) {
    case asset_size::large:
      return "Large";
    case asset_size::medium:
      return "Medium";
    case asset_size::small:
      return "Small";
    case asset_size::original:
      return "Original";
    default:
      return "Unknown";
  }
}

std::string_view size_suffix(std::int32_t size_code) {
  switch (size_code) {
    case asset_size::large:
      return "_large";
    case asset_size::medium:
      return "_medium";
    case asset_size::small:
      return "_small";
    case asset_size::original:
      return "_original";
    default:
      return "";
  }
}

std::int32_t format_code_for_extension(std::string_view extension) {
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Aliases come first because the loop below compares with the one spelling format_extension
  // gives for each code.
  if (lower == "jpeg" || lower == "jfif") return target_format::jpeg;
  if (lower == "apng") return target_format::png;
  // Relies on the codes being consecutive from webp to avif: "JPG" is lowered to "jpg" and matches
  // at code 3. A format added outside this range would not be found, and "bin" gives 0 because no
  // code in the range maps to it.
  for (std::int32_t code = target_format::webp; code <= target_format::avif; ++code)
    if (lower == format_extension(code)) return code;
  return 0;
}

bool format_has_size_variants(std::int32_t format_code) {
  return format_code == target_format::webp || format_code == target_format::png ||
         format_code == target_format::jpeg;
}

std::string compute_asset_hash(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.short_hex();
}

std::string compute_asset_hash(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.short_hex();
}

Result<std::string> compute_file_asset_hash(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno)));
  Sha256 sha;
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count:
    // a file of 100000 bytes is hashed as 65536 and then 34464. gcount keeps stale buffer content
    // out of the digest.
    sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop also ends at a normal end of file, so only the bad state marks a read error.
  if (in.bad())
    return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno)));
  return sha.short_hex();
}

std::string original_asset_file_name(std::string_view hash, std::int32_t format_code) {
  return fmt::format("{}.{}", hash, format_extension(format_code));
}

std::string variant_asset_file_name(std::string_view hash, std::int32_t size_code) {
  return fmt::format("{}{}.webp", hash, size_suffix(size_code));
}

std::vector<std::string> extract_data_hashes(std::string_view html) {
  static constexpr std::string_view attribute = "data-hash=";
  constexpr std::size_t digits = 16;
  std::unordered_set<std::string> found;
  std::size_t search = 0;
  while (true) {
    const std::size_t hit = html.find(attribute, search);
    if (hit == std::string_view::npos) break;
    const std::size_t value = hit + attribute.size();
    // The next search starts right behind "=", whatever follows.
    search = value;
    // A value needs 18 characters, 16 digits and two quotes; this also guarantees that html[value]
    // exists.
    if (html.size() - value < digits + 2) continue;
    const char quote = html[value];
    if (quote != '"' && quote != '\'') continue;
    // The closing quote must be of the same kind as the opening one and stand exactly 17 places
    // after it, so shorter or longer values are passed over.
    const std::size_t close = html.find(quote, value + 1);
    if (close == std::string_view::npos || close - value - 1 != digits) continue;
    const std::string_view hash = html.substr(value + 1, digits);
    if (is_hex_digits(hash)) found.emplace(hash);
  }
  return {found.begin(), found.end()};
}

}  // namespace quorvane::media
