#pragma once
// The steps the media commands share when they turn one file into another:
// reading and writing whole files, percent-decoding, and choosing and running
// the output encoder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/encode.hpp"
#include "imaging/image.hpp"
#include "support/result.hpp"

namespace quorvane::media_tools {

// The whole file, or the file system's text. Media files are opened as the
// file commands open theirs (files/confined_file.hpp): inside the application
// folders, a link or anything but a regular file refused, so a link planted in
// a media folder lends no outside file.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);
// Creates or replaces the file with `bytes`, opened in the same way; fails with
// the file system's text or the refusal.
Status write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The same for a file that exists nowhere else: whole or absent after a crash.
Status write_kept_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Whether the file system can report an entry at `path` (a dangling link counts).
bool entry_exists(const std::filesystem::path& path);

// Removes the regular files directly in `folder` whose names `matches` accepts,
// best effort: an unreadable folder or a failed removal is passed over.
void remove_matching_files(const std::filesystem::path& folder,
                           const std::function<bool(const std::string& name)>& matches);

// "%XY" (two hexadecimal digits, either case) becomes that byte; any other "%"
// and "+" stay as they are. Fails with the UTF-8 decoding error's text when the
// bytes are not UTF-8.
Result<std::string> percent_decode(std::string_view text);

enum class OutputEncoder : std::uint8_t { jpeg, png, avif, webp };

struct OutputFormat {
  OutputEncoder encoder = OutputEncoder::webp;
  std::string_view extension = "webp";
  std::int32_t target_format = 1;  // the TargetFormat code
};

// By the format text lower-cased (not trimmed): "jpg"/"jpeg", "png", "avif";
// anything else is WebP.
OutputFormat output_format_for(std::string_view format_text);

// Encodes for `format`: JPEG at `quality` clamped to 1…100, PNG at the default
// compression, AVIF at speed 4 and quality 80, lossy WebP at `quality` (0…100).
// Grey, grey-alpha and 16-bit pixels are first made 8-bit RGB(A) where the
// encoder takes no other layout, so that every decodable image can be saved.
Result<imaging::EncodedBytes> encode_for_output(const imaging::Image& image, OutputFormat format,
                                                int quality);

// 8-bit RGB(A) for the resampler; images already in such a layout pass as they are.
imaging::Image eight_bit_colour(imaging::Image image);

}  // namespace quorvane::media_tools
