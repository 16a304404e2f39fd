/*
 * Downloads an update installer and accepts it only with a valid detached signature.
 * download_and_verify writes the installer to a new private file, loads the release key, fetches
 * the signature from the address that signature_url builds, and checks it over the file's mapped
 * bytes. Both transfers go through fetch_capped, which limits their size and gathers the outcome
 * in a Fetched. download_verified_file deletes the file when a step fails;
 * download_verified_installer runs it inside a temporary folder that is gone when the call
 * returns.
 */
#include "updater/installer_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "platform/http/http_client.hpp"
#include "platform/http/streamed_fetch.hpp"
#include "support/crypto_lifetime.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "updater/update_history.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;

// This and the two deleters below let std::unique_ptr release the OpenSSL objects on every early
// return of the verification.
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
    // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may
    // change; it makes the folder with mode 0700.
    std::string pattern = (base / "quorvane-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error_text());
    return PrivateFolder(pattern);
  }
  // Empties the source's path, so the moved-from object's destructor removes nothing and the
  // folder lasts as long as its new owner.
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

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Gives the bare number when there is no phrase, where system::status_text adds a placeholder.
std::string status_text(long status) {
  const std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// What one streamed download brought: the answer's status, or why it failed.
struct Fetched {
  // Stays 0 when no head arrived, which lets the caller tell a failed connection from an error
  // answer.
  long status = 0;
  bool too_large = false;
  std::optional<std::string> failure;  // the transfer's text, never with the query
};

// GETs `url` under the limits' time-outs, handing each chunk of a successful
// answer to `sink` until more than `largest` bytes came (declared or
// received): then the download stops, marked too large. A failing sink stops
// it with its text.
Fetched fetch_capped(std::string_view url, const DownloadLimits& limits, std::uint64_t largest,
                     const std::function<Status(std::string_view)>& sink) {
  Fetched fetched;
  std::uint64_t received = 0;
  http::StreamedReader reader{
      .on_head =
          [&](const http::ResponseHead& head) {
            fetched.status = head.status;
            // The body of an error answer never reaches the sink, so it cannot end up in the
            // installer or the signature.
            if (!is_success(head.status)) return http::Reading::stop;
            const auto length = head.header("content-length");
            // A length that is no number reads as 0 and passes; the count in on_chunk applies in
            // either case.
            if (length && std::strtoull(length->c_str(), nullptr, 10) > largest) {
              fetched.too_large = true;
              return http::Reading::stop;
            }
            return http::Reading::go_on;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            received += chunk.size();
            // Counted before writing: with a limit of 1,000 and chunks of 600, the second makes
            // 1,200 and is dropped, leaving 600 bytes in the sink.
            if (received > largest) {
              fetched.too_large = true;
              return http::Reading::stop;
            }
            if (auto written = sink(chunk); !written) {
              fetched.failure = written.error();
              return http::Reading::stop;
            }
            return http::Reading::go_on;
          },
  };
  auto outcome = http::fetch_streamed({.url = std::string(url),
                                       .connect_timeout = limits.connect_timeout,
                                       .low_speed_bytes = limits.low_speed_bytes,
                                       .low_speed_time = limits.low_speed_time},
                                      reader);
  if (!outcome) {
    fetched.failure = outcome.error().text;
  } else if (outcome->failure && !fetched.failure) {
    fetched.failure = outcome->failure->text;
  }
  return fetched;
}

// A private file for the installer: created new, readable and writable by this
// user only, never executable.
Result<FileDescriptor> create_private_file(const fs::path& path) {
  // O_EXCL fails on a path already present, a symbolic link included, instead of writing through
  // it. O_CLOEXEC keeps the descriptor out of programs this process executes.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.is_open()) return fail(last_os_error_text());
  return file;
}

// The file's bytes mapped read-only, unmapped on scope exit: a signature check
// needs the whole installer, which need not sit on the heap for it.
class MappedFile {
 public:
  static Result<MappedFile> open(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return fail(last_os_error_text());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(last_os_error_text());
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of 0, so an empty file becomes an empty view without a mapping.
    if (size == 0) return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED) return fail(last_os_error_text());
    // The mapping stays valid after the descriptor closes at the end of this function.
    return MappedFile(data, size);
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::string_view bytes() const {
    return data_ == nullptr ? std::string_view()
                            : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

}  // namespace

Result<std::string> release_public_key() {
  // getenv needs a null-terminated name, which a string_view does not promise. Unset and empty
  // both select the compiled key; otherwise the named file replaces it, and a file that cannot be
  // opened is an error, not a return to the compiled key.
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
  // The BIO reads straight from public_key_pem without copying it, so that text has to outlive the
  // BIO.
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
  // Ed25519 needs this one-shot call and cannot be fed in pieces, which is why the whole installer
  // must be in view. The result is 1 for a match, 0 for a mismatch and possibly negative on other
  // errors, so only 1 is accepted.
  const int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (verified != 1) return fail(std::string(verification_failed_text));
  return {};
}

// Puts ".sig" at the end of the path and keeps a query or fragment behind it: "app.bin?v=2"
// becomes "app.bin.sig?v=2".
std::string signature_url(std::string_view download_url) {
  const std::size_t query = download_url.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(download_url) + ".sig";
  return std::string(download_url.substr(0, query)) + ".sig" +
         std::string(download_url.substr(query));
}

namespace {

// Downloads into `path` (which must not exist) and checks the signature; no
// byte of the download is read for anything else before the check passed.
Status download_and_verify(std::string_view download_url, const fs::path& path,
                           const DownloadLimits& limits) {
  const std::string shown_url = without_query(download_url);
  {
    QV_TRY_ASSIGN(FileDescriptor installer, create_private_file(path));
    const Fetched fetched =
        fetch_capped(download_url, limits, limits.largest_installer,
                     [&](std::string_view chunk) { return write_all(installer.get(), chunk); });
    // Size comes first because a download stopped for it still has a 2xx status, so the status
    // check would not catch it.
    if (fetched.too_large) {
      return fail(fmt::format("{}: the installer is larger than {} MiB (URL: {})",
                              installer_too_large_text, limits.largest_installer / (1024 * 1024),
                              shown_url));
    }
    if (fetched.status != 0 && !is_success(fetched.status)) {
      return fail(fmt::format("Download failed: HTTP {} (URL: {})", status_text(fetched.status),
                              shown_url));
    }
    if (fetched.failure) {
      if (fetched.status == 0) return fail(*fetched.failure);
      return fail(fmt::format("Download failed: {} (URL: {})", *fetched.failure, shown_url));
    }
    // Closed explicitly, before the file is opened again for checking, so that an error on closing
    // fails the download.
    QV_TRY(installer.close());
  }

  // Loaded before the signature is requested, so an unreadable key ends the call without another
  // transfer.
  QV_TRY_ASSIGN(const std::string key, release_public_key());
  std::string signature;
  const Fetched fetched =
      fetch_capped(signature_url(download_url), limits, limits.largest_signature,
                   [&](std::string_view chunk) -> Status {
                     signature.append(chunk);
                     return {};
                   });
  if (fetched.status == 0 && fetched.failure)
    return fail(std::string(verification_failed_text) + ": " + *fetched.failure);
  if (!is_success(fetched.status)) {
    return fail(fmt::format("{}: no signature (HTTP {})", verification_failed_text,
                            status_text(fetched.status)));
  }
  // Either one means the signature may be cut short, so it is not tried.
  if (fetched.too_large || fetched.failure) return fail(std::string(verification_failed_text));
  QV_TRY_ASSIGN(const MappedFile installer, MappedFile::open(path));
  return verify_detached_signature(installer.bytes(), signature, key);
}

}  // namespace

Status download_verified_file(std::string_view download_url, const fs::path& path,
                              const DownloadLimits& limits) {
  auto outcome = download_and_verify(download_url, path, limits);
  // On success the checked file stays at path for the caller.
  if (!outcome) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return outcome;
}

Status download_verified_installer(std::string_view download_url, const DownloadLimits& limits) {
  QV_TRY_ASSIGN(const auto folder, PrivateFolder::create());
  // The folder's destructor runs after the check, so the installer is deleted even on success and
  // the caller gets only the verdict.
  return download_verified_file(download_url, folder.path() / "quorvane_update_installer", limits);
}

}  // namespace quorvane::updater
