#pragma once
// Asset hashes, the two code sets that travel with them (encoding and size
// variant), the file names formed from them, and the hashes named in HTML.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvane::media {

// `TargetFormat` codes (column target_format).
namespace target_format {
inline constexpr std::int32_t webp = 1;
inline constexpr std::int32_t png = 2;
inline constexpr std::int32_t jpeg = 3;
inline constexpr std::int32_t gif = 4;
inline constexpr std::int32_t svg = 5;
inline constexpr std::int32_t avif = 6;
}  // namespace target_format

// `AssetSize` codes (column size).
namespace asset_size {
inline constexpr std::int32_t large = 1;
inline constexpr std::int32_t medium = 2;
inline constexpr std::int32_t small = 3;
inline constexpr std::int32_t original = 4;
}  // namespace asset_size

// The file extension of a format code: webp, png, jpg, gif, svg, avif, or bin
// for any other code.
std::string_view format_extension(std::int32_t format_code);

// The size's name in log lines (Large, Medium, Small, Original, Unknown) and its
// file-name suffix (_large, _medium, _small, _original, or empty).
std::string_view size_name(std::int32_t size_code);
std::string_view size_suffix(std::int32_t size_code);

// The format code of a file extension given without its dot, letter case
// ignored ("jpeg" and "jfif" give the JPEG code); 0 when unknown.
std::int32_t format_code_for_extension(std::string_view extension);

// Whether originals of this format get size variants: GIF, SVG and AVIF are
// kept as they are, and so is anything unknown.
bool format_has_size_variants(std::int32_t format_code);

// The first 16 lower-case hexadecimal digits of the SHA-256 digest of `bytes`.
std::string compute_asset_hash(std::span<const std::uint8_t> bytes);
std::string compute_asset_hash(std::string_view bytes);

// The same for a file's bytes, read in pieces. Fails with the file system's text.
Result<std::string> compute_file_asset_hash(const std::filesystem::path& path);

// hash + "." + extension of the format code. The hash is used as given.
std::string original_asset_file_name(std::string_view hash, std::int32_t format_code);

// hash + size suffix + ".webp", whatever encoding the variant holds.
std::string variant_asset_file_name(std::string_view hash, std::int32_t size_code);

// The distinct 16-digit values of data-hash="…" or data-hash='…' anywhere in
// `html` (a plain substring search; case of the digits kept), in no set order.
std::vector<std::string> extract_data_hashes(std::string_view html);

}  // namespace quorvane::media
