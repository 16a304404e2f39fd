#include "updater/installer_download.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "platform/http/http_client.hpp"
#include "support/error_texts.hpp"
#include "updater/update_history.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A folder only this user can enter, removed with its contents on scope exit.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) return fail(io_error_text(error));
    std::string pattern = (base / "quorvane-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error_text());
    return PrivateFolder(pattern);
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::string read_file_text(const fs::path& path, std::error_code& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::generic_category());
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The installer is written with no execute permission for anyone.
Status write_private_file(const fs::path& path, std::string_view bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(last_os_error_text());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return fail(last_os_error_text());
  }
  std::error_code error;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
  if (error) return fail(io_error_text(error));
  return {};
}

// GET without time-out; the texts never contain the query.
Result<http::HttpResponse> fetch(std::string_view url) {
  http::HttpClient client;
  auto response = client.send({.method = "GET", .url = std::string(url)});
  if (!response) return fail(response.error().text);
  return std::move(*response);
}

std::string status_text(const http::HttpResponse& response) {
  return response.reason.empty() ? std::to_string(response.status)
                                 : fmt::format("{} {}", response.status, response.reason);
}

bool is_success(const http::HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

}  // namespace

Result<std::string> release_public_key() {
  const char* override_file = std::getenv(std::string(public_key_file_variable).c_str());
  if (override_file == nullptr || *override_file == '\0')
    return std::string(compiled_release_key());
  std::error_code error;
  std::string text = read_file_text(override_file, error);
  if (error) return fail(io_error_text(error));
  return text;
}

Status verify_detached_signature(std::string_view data, std::string_view signature,
                                 std::string_view public_key_pem) {
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return fail(std::string(verification_failed_text));
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(std::string(verification_failed_text) + ": the release key cannot be read");

  const EVP_MD* digest = nullptr;  // Ed25519 signs the message itself
  if (EVP_PKEY_is_a(key.get(), "ED25519")) {
    digest = nullptr;
  } else if (EVP_PKEY_is_a(key.get(), "EC")) {
    digest = EVP_sha256();
  } else {
    return fail(std::string(verification_failed_text) + ": unsupported release key type");
  }
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) {
    return fail(std::string(verification_failed_text));
  }
  const int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (verified != 1) return fail(std::string(verification_failed_text));
  return {};
}

std::string signature_url(std::string_view download_url) {
  const std::size_t query = download_url.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(download_url) + ".sig";
  return std::string(download_url.substr(0, query)) + ".sig" +
         std::string(download_url.substr(query));
}

Status download_verified_installer(std::string_view download_url) {
  QV_TRY_ASSIGN(const auto installer, fetch(download_url));
  if (!is_success(installer)) {
    return fail(fmt::format("Download failed: HTTP {} (URL: {})", status_text(installer),
                            without_query(download_url)));
  }
  QV_TRY_ASSIGN(const auto folder, PrivateFolder::create());
  QV_TRY(write_private_file(folder.path() / "quorvane_update_installer", installer.body));

  QV_TRY_ASSIGN(const std::string key, release_public_key());
  auto signature = fetch(signature_url(download_url));
  if (!signature) return fail(std::string(verification_failed_text) + ": " + signature.error());
  if (!is_success(*signature)) {
    return fail(fmt::format("{}: no signature (HTTP {})", verification_failed_text,
                            status_text(*signature)));
  }
  return verify_detached_signature(installer.body, signature->body, key);
}

}  // namespace quorvane::updater
