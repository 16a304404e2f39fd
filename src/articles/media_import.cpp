#include "articles/media_import.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "files/access.hpp"
#include "files/confined_file.hpp"
#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "media/asset_names.hpp"
#include "media/variant_creator.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/unix_time.hpp"

namespace quorvane::articles {
namespace {

namespace fs = std::filesystem;

// Every refusal and failure of an import starts with a code, so that the
// interface words it in the screen's language; the detail after the code is
// kept for a report.
constexpr std::string_view source_not_found_code = "ERR_SOURCE_NOT_FOUND";
constexpr std::string_view not_an_image_code = "ERR_NOT_AN_IMAGE";
constexpr std::string_view source_unreadable_code = "ERR_SOURCE_UNREADABLE";
constexpr std::string_view media_not_stored_code = "ERR_MEDIA_NOT_STORED";
// Enough of an SVG's start to find its root element after an XML prologue.
constexpr std::size_t svg_root_search_bytes = 4096;
constexpr std::string_view default_sub_dir = "media";

// A failure of a lower layer under `code`, unless it already names its own.
template <class T>
Result<T> under_code(std::string_view code, Result<T> result) {
  if (result || result.error().starts_with("ERR_")) return result;
  return fail(fmt::format("{}: {}", code, result.error()));
}

struct DictionaryRow {
  std::string hash;
  std::int64_t width = 0;
  std::int32_t format = 0;
  std::int64_t file_size = 0;
  std::string original_filename;
};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// The text after the last dot of the file name in lower case; "png" for a
// name without one (or whose only dot is its first character).
std::string source_extension(const fs::path& source) {
  const std::string name = source.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "png";
  return lower_case(std::string_view(name).substr(dot + 1));
}

// The folder below `assets` that receives an import: relative, never above
// `assets`, '/' or '\\' separating nested folders.
Result<fs::path> checked_sub_dir(std::string_view text) {
  const auto refuse = [&] {
    return fail(fmt::format("ERR_INVALID_SUB_DIR: the folder must stay inside assets: {}", text));
  };
  if (text.starts_with('/') || text.starts_with('\\') || text.find(':') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos) {
    return refuse();
  }
  fs::path folder;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    const std::string_view component = text.substr(start, end - start);
    if (component == "..") return refuse();
    if (!component.empty() && component != ".") folder /= std::string(component);
    start = end + 1;
  }
  return folder;
}

// Flushed in its parent when new, as the original's name will be.
Status create_folder(const fs::path& folder) {
  return create_folders_durably(folder);
}

// The original is what every variant is made from, and its row is committed
// next: it must be whole on the disk, its name too, before the row names it.
Status write_into(std::span<const std::uint8_t> bytes, const fs::path& target) {
  return write_file_atomically(target, bytes);
}

std::int64_t header_width(const fs::path& stored) {
  const auto dimensions = imaging::read_dimensions(stored);
  return dimensions ? static_cast<std::int64_t>(dimensions->width) : 0;
}

// Inserts the row, or updates the existing row of the hash in place: its id
// stays, because the articles' image links refer to it.
Status record_in_dictionary(std::string_view project_name, const DictionaryRow& row) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(auto upsert,
                db.prepare("INSERT INTO assets_dictionary (asset_hash, target_width, "
                           "target_format, file_size, created_at, original_filename) VALUES (?1, "
                           "?2, ?3, ?4, ?5, ?6) ON CONFLICT(asset_hash) DO UPDATE SET "
                           "target_width = excluded.target_width, target_format = "
                           "excluded.target_format, file_size = excluded.file_size, created_at = "
                           "excluded.created_at, original_filename = excluded.original_filename"));
  QV_TRY(upsert.bind_all(row.hash, row.width, row.format, row.file_size, unix_now(),
                         row.original_filename));
  return upsert.run();
}

bool has_svg_root(std::span<const std::uint8_t> bytes) {
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                              std::min(bytes.size(), svg_root_search_bytes));
  return head.find("<svg") != std::string_view::npos;
}

// Whether `bytes` are an image the media pipeline knows: a raster header that
// reads (PNG, JPEG, WebP), or the signature of a kept original (GIF, AVIF, SVG).
bool is_importable_image(std::span<const std::uint8_t> bytes) {
  switch (imaging::detect_format(bytes)) {
    case imaging::ImageFormat::png:
    case imaging::ImageFormat::jpeg:
    case imaging::ImageFormat::webp:
      return imaging::read_dimensions(bytes).has_value();
    case imaging::ImageFormat::gif:
    case imaging::ImageFormat::avif:
      return true;
    case imaging::ImageFormat::svg:
      return has_svg_root(bytes);
    case imaging::ImageFormat::unknown:
      break;
  }
  return false;
}

// An image whose sizes the save will make is decoded whole here: its header
// alone does not show a file cut off in the middle, and the save would
// otherwise be the first to fail on it, long after it was placed in a post.
Status check_decodes_whole(std::span<const std::uint8_t> bytes, std::string_view name) {
  const Status decodes = media::check_variant_source(bytes);
  if (decodes) return {};
  return fail(fmt::format("ERR_IMAGE_DAMAGED: {}: {}", name, decodes.error()));
}

// Bytes that are an image the pipeline can make its sizes from, whichever
// way they arrived (chosen, dropped or pasted), or the refusal naming `name`.
Status check_importable(std::span<const std::uint8_t> bytes, std::string_view name) {
  if (!is_importable_image(bytes)) return fail(fmt::format("{}: {}", not_an_image_code, name));
  return check_decodes_whole(bytes, name);
}

// The source's bytes, when the user may import it: a regular file inside the
// application folders, or one they chose in the dialog or dropped onto the
// window, that holds an image. A path the interface merely names is not
// enough, or any readable file could be copied where the file commands read.
Result<std::vector<std::uint8_t>> read_import_source(const fs::path& source) {
  std::error_code error;
  const fs::path real = fs::canonical(source, error);
  if (error || !fs::is_regular_file(real, error)) {
    return fail(fmt::format("{}: {}", source_not_found_code, source.string()));
  }
  if (!files::is_reachable(real, files::Access::read)) {
    return fail(files::path_not_allowed_text(source.string()));
  }
  QV_TRY_ASSIGN(auto bytes, under_code(source_unreadable_code, files::read_confined(real)));
  QV_TRY(check_importable(bytes, source.filename().string()));
  return bytes;
}

Result<fs::path> media_folder(std::string_view project_name, const fs::path& sub_dir) {
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  fs::path folder = project / "assets";
  if (!sub_dir.empty()) folder /= sub_dir;
  QV_TRY(create_folder(folder));
  return folder;
}

// Writes the original into `assets/<folder_below>` and records it under `hash`.
Result<std::string> store_media(std::string_view project_name, std::span<const std::uint8_t> bytes,
                                std::string hash, std::int32_t format, const fs::path& folder_below,
                                std::string original_filename) {
  QV_TRY_ASSIGN(const fs::path folder, media_folder(project_name, folder_below));
  const fs::path stored = folder / media::original_asset_file_name(hash, format);
  QV_TRY(write_into(bytes, stored));

  DictionaryRow row{hash, header_width(stored), format, static_cast<std::int64_t>(bytes.size()),
                    std::move(original_filename)};
  QV_TRY(record_in_dictionary(project_name, row));
  return hash;
}

}  // namespace

std::int32_t import_format_code(std::string_view extension) {
  if (lower_case(extension) == "svg+xml") return media::target_format::svg;
  return media::format_code_for_extension(extension);
}

Result<std::string> import_media_file(std::string_view project_name, const fs::path& source,
                                      const std::optional<std::string>& sub_dir) {
  QV_TRY_ASSIGN(const auto bytes, read_import_source(source));
  const std::int32_t format = import_format_code(source_extension(source));
  QV_TRY_ASSIGN(const fs::path folder_below,
                checked_sub_dir(sub_dir.value_or(std::string(default_sub_dir))));
  return under_code(media_not_stored_code,
                    store_media(project_name, bytes, media::compute_asset_hash(bytes), format,
                                folder_below, source.filename().string()));
}

std::string pasted_image_too_large_text() {
  return fmt::format("ERR_FILE_TOO_LARGE: the pasted image is more than the {} MiB a paste holds",
                     largest_pasted_image / (1024 * 1024));
}

Result<std::string> store_pasted_media(std::string_view project_name,
                                       std::span<const std::uint8_t> bytes,
                                       std::string_view extension) {
  if (bytes.size() > largest_pasted_image) return fail(pasted_image_too_large_text());
  if (extension.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return fail(fmt::format("ERR_INVALID_EXTENSION: {}", extension));
  }
  std::string hash = media::compute_asset_hash(bytes);
  std::string original_filename = fmt::format("pasted_{}.{}", hash, extension);
  // A paste is checked as an import is: a cut-off picture let in here would
  // sit in the post looking like any other until a save leaves it out.
  QV_TRY(check_importable(bytes, original_filename));
  return under_code(media_not_stored_code,
                    store_media(project_name, bytes, std::move(hash), import_format_code(extension),
                                default_sub_dir, std::move(original_filename)));
}

}  // namespace quorvane::articles
