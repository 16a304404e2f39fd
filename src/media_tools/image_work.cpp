/*
 * Carries the file access and encoding steps that other media code calls when it turns one image
 * into another. Reading and writing go through the confined-file functions, whose refusals are
 * passed on to the caller. For encoding, output_format_for turns the format text into an encoder,
 * an extension and a code, and encode_for_output takes that choice, converting the pixels first
 * where the encoder needs it. No state is kept between calls.
 */
#include "media_tools/image_work.hpp"

#include <algorithm>
#include <cctype>

#include "files/confined_file.hpp"
#include "imaging/transform.hpp"
#include "support/error_texts.hpp"
#include "support/utf8.hpp"

namespace quorvane::media_tools {
namespace {

// Answers -1 for a character that is no hexadecimal digit, which lets percent_decode test both
// digits before it combines them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  return files::read_confined(path);
}

Status write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  return files::write_confined(path, bytes);
}

Status write_kept_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  return files::write_confined_durably(path, bytes);
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  // The link itself is examined, not its target, and the error-code overload keeps a failed lookup
  // from throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

Result<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. "%4f" gives
    // 4 × 16 + 15 = 79, the letter O. Decoded bytes are not scanned again: "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  // Checked only on the finished text, because one character may be spread over several escapes,
  // as in "%C3%A9".
  if (!is_valid_utf8(decoded)) return fail(std::string(invalid_utf8_text));
  return decoded;
}

OutputFormat output_format_for(std::string_view format_text) {
  const std::string lowered = lower_case(format_text);
  if (lowered == "jpg" || lowered == "jpeg") return {OutputEncoder::jpeg, "jpg", 3};
  if (lowered == "png") return {OutputEncoder::png, "png", 2};
  if (lowered == "avif") return {OutputEncoder::avif, "avif", 6};
  return {OutputEncoder::webp, "webp", 1};
}

imaging::Image eight_bit_colour(imaging::Image image) {
  if (imaging::is_rgb8_or_rgba8(image.layout)) return image;
  return imaging::to_rgb8_or_rgba8(std::move(image));
}

Result<imaging::EncodedBytes> encode_for_output(const imaging::Image& image, OutputFormat format,
                                                int quality) {
  switch (format.encoder) {
    case OutputEncoder::jpeg: {
      const int clamped = std::clamp(quality, 1, 100);
      if (image.layout == imaging::PixelLayout::grey8 || imaging::is_rgb8_or_rgba8(image.layout))
        return imaging::encode_jpeg(image, clamped);
      return imaging::encode_jpeg(eight_bit_colour(image), clamped);
    }
    case OutputEncoder::png:
      return imaging::encode_png(image);
    case OutputEncoder::avif:
      if (imaging::is_rgb8_or_rgba8(image.layout)) return imaging::encode_avif(image);
      return imaging::encode_avif(eight_bit_colour(image));
    case OutputEncoder::webp:
      break;
  }
  // A quality of 0 stays 0 here, whereas JPEG raises it to 1; the PNG and AVIF branches do not use
  // the quality.
  const float factor = static_cast<float>(std::clamp(quality, 0, 100));
  if (imaging::is_rgb8_or_rgba8(image.layout)) return imaging::encode_webp(image, factor);
  return imaging::encode_webp(eight_bit_colour(image), factor);
}

void remove_matching_files(const std::filesystem::path& folder,
                           const std::function<bool(const std::string& name)>& matches) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  // Paths are collected first and removed afterwards, so that the folder does not change under the
  // iterator.
  std::vector<fs::path> doomed;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::error_code status_error;
    if (!entries->is_regular_file(status_error)) continue;
    if (matches(entries->path().filename().string())) doomed.push_back(entries->path());
  }
  for (const fs::path& path : doomed) fs::remove(path, error);
}

}  // namespace quorvane::media_tools
