#pragma once
// Downloading a release installer and checking its detached signature against
// the release-signing public key before anything could run it.
//
// The signature is fetched from the installer's address with ".sig" added to
// its path (before any query, so an access key in the query still applies) and
// holds the raw signature bytes: 64 bytes for an Ed25519 key, DER for an ECDSA
// P-256 key (over the SHA-256 digest of the installer).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::updater {

// Overrides the compiled-in key with a PEM public key file; tests set it.
inline constexpr std::string_view public_key_file_variable = "QUORVANE_UPDATE_PUBLIC_KEY_FILE";

inline constexpr std::string_view verification_failed_text =
    "ERR_UPDATE_VERIFICATION: the downloaded installer failed verification";

// The PEM text of the release-signing public key built into the program.
std::string_view compiled_release_key();

// The key in force: the file named by the variable when set, else the compiled-in key.
Result<std::string> release_public_key();

// Whether `signature` signs `data` under the PEM public key (Ed25519 or ECDSA P-256).
Status verify_detached_signature(std::string_view data, std::string_view signature,
                                 std::string_view public_key_pem);

// The installer's signature address: ".sig" appended to the path.
std::string signature_url(std::string_view download_url);

inline constexpr std::string_view installer_too_large_text = "ERR_UPDATE_TOO_LARGE";

// How long a download may wait and how much it may bring. A host that stops
// sending, or sends a byte a second, must not keep the update pending for ever,
// and an answer larger than any installer must not fill the disk.
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // The download fails once fewer than `low_speed_bytes` a second arrived for
  // `low_speed_time` on end.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  std::uint64_t largest_installer = std::uint64_t{512} * 1024 * 1024;
  std::uint64_t largest_signature = 64 * 1024;
};

// Downloads the file, streamed, into `path`, which must not exist yet (it is
// created readable and writable by this user only, never executable), and
// checks its signature. On any failure the file is removed again, so that
// nothing unverified stays behind; on success it stays. Answers the texts of
// download_verified_installer below.
Status download_verified_file(std::string_view download_url, const std::filesystem::path& path,
                              const DownloadLimits& limits = {});

// Downloads the installer, streamed, to a private temporary file (never
// executable) and checks its signature; the file is removed again before
// returning, whatever the outcome. Answers the download's or the check's error
// text ("ERR_UPDATE_TOO_LARGE: …" for an answer above the limit, "Download
// failed: …" for a refused, cut or too slow one), or success when the
// installer is authentic.
Status download_verified_installer(std::string_view download_url,
                                   const DownloadLimits& limits = {});

}  // namespace quorvane::updater
