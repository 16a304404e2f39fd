/*
 * Turns one image of a project's media folder into a smaller or re-encoded file beside it, or into
 * a data URL for display. Both commands first pass the name through media_file_path, which admits
 * one plain name that exists, and then read the whole file. The optimiser reports a decoding,
 * scaling or encoding failure to its caller. The data URL treats the same failures as a reason to
 * send the file's own bytes, so once the file is read it still gets an answer.
 */
#include "media_tools/media_files.hpp"

#include "support/base64.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "imaging/transform.hpp"
#include "media_tools/image_work.hpp"
#include "media_tools/texts.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::media_tools {
namespace {

namespace fs = std::filesystem;

// The height of the box used when narrowing, set so high that the target width is normally the
// side that decides the scale.
constexpr std::uint32_t narrowing_height_limit = 99'999;
// Serves both as the width above which a preview is scaled and as each side of the box it must
// fit. A 700 × 3000 image is left alone because only its width is tested; 1600 × 3000 is limited
// by its height and becomes about 427 wide.
constexpr std::uint32_t preview_side = 800;
constexpr int optimiser_jpeg_quality = 85;
constexpr int optimiser_webp_quality = 80;
constexpr int preview_jpeg_quality = 75;

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// One plain name of a file inside the media folder, never a way out of it.
bool is_plain_file_name(std::string_view name) {
  // The colon is refused separately because on Windows it can introduce a drive or a named stream
  // within a single component.
  return folders::is_single_component(name) && name.find(':') == std::string_view::npos;
}

Result<fs::path> media_file_path(std::string_view project_name, std::string_view file_name) {
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  // A refused name gets the same text as a missing file. The test must come before the join below,
  // which would otherwise accept a name that leads elsewhere.
  if (!is_plain_file_name(file_name)) return fail(std::string(texts::file_not_found));
  const fs::path path = project / "assets" / "media" / file_name;
  if (!entry_exists(path)) return fail(std::string(texts::file_not_found));
  return path;
}

// The part before the last "."; all of it without one or when its only "."
// opens the name.
std::string_view name_stem(std::string_view name) {
  const auto point = name.rfind('.');
  if (point == std::string_view::npos || point == 0) return name;
  return name.substr(0, point);
}

// Splits at the same point as name_stem: "a.tar.gz" gives "gz", while ".png" and "photo" give
// nothing. The view points into `name`, which must outlive it.
std::string_view name_extension(std::string_view name) {
  const auto point = name.rfind('.');
  if (point == std::string_view::npos || point == 0) return {};
  return name.substr(point + 1);
}

// Compares exactly, so the caller passes the extension lower-cased and without its point.
std::string_view media_type_for(std::string_view extension) {
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "gif") return "image/gif";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "avif") return "image/avif";
  return "image/png";
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The scaled copy for the preview, or none when the file's own bytes serve.
std::optional<std::vector<std::uint8_t>> scaled_preview(const std::vector<std::uint8_t>& bytes,
                                                        std::string_view file_name,
                                                        std::string_view extension) {
  // The extension and the detected content must agree before anything is decoded. A PNG stored as
  // "photo.jpg" therefore gets no scaled copy.
  const imaging::ImageFormat named = imaging::format_from_extension(file_name);
  if (named == imaging::ImageFormat::unknown || imaging::detect_format(bytes) != named)
    return std::nullopt;
  auto image = imaging::decode_image(bytes);
  if (!image || image->width <= preview_side) return std::nullopt;
  // Worked out before the image is moved into the conversion below, after which its fields must
  // not be relied on.
  const imaging::Dimensions size =
      imaging::fit_within(image->width, image->height, preview_side, preview_side);
  auto scaled =
      imaging::resize_lanczos3(eight_bit_colour(std::move(*image)), size.width, size.height);
  if (!scaled) return std::nullopt;
  // Only a starting value, so that the branches have something to assign to; each of them replaces
  // it.
  Result<imaging::EncodedBytes> encoded = fail("");
  if (extension == "jpg" || extension == "jpeg")
    encoded = imaging::encode_jpeg(*scaled, preview_jpeg_quality);
  else if (extension == "webp")
    encoded = imaging::encode_webp_lossless(*scaled);
  else
    encoded = imaging::encode_png(*scaled);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

}  // namespace

Result<std::string> optimize_media_file(std::string_view project_name, std::string_view file_name,
                                        std::optional<std::uint32_t> target_width,
                                        std::string_view format) {
  QV_TRY_ASSIGN(const fs::path source, media_file_path(project_name, file_name));
  QV_TRY_ASSIGN(const auto bytes, read_whole_file(source));
  QV_TRY_ASSIGN(imaging::Image image, imaging::decode_image(bytes));
  // An absent width, 0, or one not below the image's own width skips the scaling, so this command
  // never enlarges.
  if (target_width && *target_width != 0 && *target_width < image.width) {
    const imaging::Dimensions size =
        imaging::fit_within(image.width, image.height, *target_width, narrowing_height_limit);
    QV_TRY_ASSIGN(image, imaging::resize_lanczos3(eight_bit_colour(std::move(image)), size.width,
                                                  size.height));
  }
  const OutputFormat output = output_format_for(format);
  // The suffix is the width asked for, not the one reached: "photo.png" with 800 and WebP becomes
  // "photo_800.webp" even when the image is only 500 wide.
  const std::string output_name =
      std::string(name_stem(file_name)) +
      (target_width ? "_" + std::to_string(*target_width) : std::string("_optimized")) + "." +
      std::string(output.extension);
  const int quality =
      output.encoder == OutputEncoder::jpeg ? optimiser_jpeg_quality : optimiser_webp_quality;
  // Encoding finishes before the file is opened for writing, so a codec failure leaves an earlier
  // result of the same name untouched.
  QV_TRY_ASSIGN(const auto encoded, encode_for_output(image, output, quality));
  QV_TRY(write_whole_file(source.parent_path() / output_name, encoded));
  return output_name;
}

Result<std::string> media_data_url(std::string_view project_name, std::string_view file_name) {
  QV_TRY_ASSIGN(const fs::path path, media_file_path(project_name, file_name));
  std::string extension = lower_case(name_extension(file_name));
  if (extension.empty()) extension = "png";
  const std::string_view media_type = media_type_for(extension);
  // A file that cannot be read is an error, not an empty image.
  QV_TRY_ASSIGN(const auto bytes, read_whole_file(path));
  std::string content;
  // These two go out with the file's own bytes, whatever their dimensions.
  if (extension != "svg" && extension != "gif") {
    if (auto scaled = scaled_preview(bytes, file_name, extension)) content = as_text(*scaled);
  }
  // Empty content means that no scaled copy was made.
  if (content.empty()) content = as_text(bytes);
  return "data:" + std::string(media_type) + ";base64," + quorvane::base64_encode(content);
}

}  // namespace quorvane::media_tools
