#pragma once
// Bringing an image into a project's media: stored unchanged under its content
// hash and the canonical extension of its format, and recorded in the asset
// dictionary so that articles can refer to it by hash. No variants are made
// here; the article save makes them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::articles {

// The open-file dialog's filter of importable images.
inline constexpr std::string_view image_filter_name = "Image Files";
inline constexpr std::string_view image_filter_extensions[] = {"png", "jpg",  "jpeg", "webp",
                                                               "gif", "avif", "svg"};

// The format code of an imported file's extension or of a pasted image's media
// subtype: the codes of the media pipeline, letter case ignored, "jpeg" as JPEG
// and "svg+xml" as SVG; 0 when unknown.
std::int32_t import_format_code(std::string_view extension);

// Copies `source` into `assets/<sub_dir>` of the project folder ("media" when
// `sub_dir` is absent) and records it; answers the asset hash.
//
// The source must lie inside the application folders or be a file the user
// chose or dropped (files/chosen_files.hpp), and must hold an image: a PNG,
// JPEG or WebP that decodes whole, or a GIF, AVIF or SVG by its signature; it
// is read once, and those bytes are stored.
//
// Every failure starts with a code the interface words in the screen's
// language: "ERR_SOURCE_NOT_FOUND: {source}" when the source cannot be examined
// or is not a regular file, "ERR_PATH_NOT_ALLOWED: {source}" for another file,
// "ERR_NOT_AN_IMAGE: {file name}", "ERR_IMAGE_DAMAGED: {file name}: {decoder
// text}" for a PNG, JPEG or WebP that does not decode whole (a file cut off),
// "ERR_SOURCE_UNREADABLE: {file system text}" when it cannot be read,
// "ERR_INVALID_SUB_DIR: ..." when `sub_dir` would leave the `assets` folder, and
// "ERR_MEDIA_NOT_STORED: {file system or database text}" when it cannot be
// stored or recorded (a stored file then stays).
Result<std::string> import_media_file(std::string_view project_name,
                                      const std::filesystem::path& source,
                                      const std::optional<std::string>& sub_dir);

// The most bytes a pasted image holds: a large camera photo takes 20 to 40 MB
// as base64 text. A paste is held in memory whole, so one call must not hold
// gigabytes; and as a list of numbers (up to four characters a byte) a paste
// at the limit still fits the longest arguments a call carries.
inline constexpr std::size_t largest_pasted_image = std::size_t{32} * 1024 * 1024;
// "ERR_FILE_TOO_LARGE: …": the refusal of a paste above largest_pasted_image,
// by the store or, before it runs, by the reader of the command's arguments.
std::string pasted_image_too_large_text();

// Writes pasted image bytes into `assets/media` of the project folder and
// records them; answers the asset hash. `extension` is the pasted media type's
// subtype; one holding a path separator, a colon or NUL is refused
// ("ERR_INVALID_EXTENSION: ..."); bytes above largest_pasted_image are refused
// with pasted_image_too_large_text(). The bytes must hold an image as an
// imported file must, else nothing is written: "ERR_NOT_AN_IMAGE: {name}" or
// "ERR_IMAGE_DAMAGED: {name}: {decoder text}", the name being the one the
// image would be recorded under, "pasted_{hash}.{extension}". A failure to
// store them is "ERR_MEDIA_NOT_STORED: ...".
Result<std::string> store_pasted_media(std::string_view project_name,
                                       std::span<const std::uint8_t> bytes,
                                       std::string_view extension);

}  // namespace quorvane::articles
