/*
 * Crops, resizes and re-encodes one image, then keeps the result either as a preview in the local
 * data folder or as a project asset named after the hash of its bytes. An edit first turns the
 * received path into a file inside a readable folder, then decodes and transforms it in memory,
 * and writes only after that has succeeded. A stored edit goes on to remove the preview it started
 * from, register the new hash in the project database and, within a time window, discard a source
 * that no page uses. These steps come after the file is written, and their failures do not fail
 * the edit. The file and its row are tied together by the hash alone.
 */
#include "media_tools/image_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/transform.hpp"
#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media_tools/image_work.hpp"
#include "media_tools/texts.hpp"
#include "platform/folders/folders.hpp"
#include "storage/asset_rows.hpp"
#include "storage/databases.hpp"
#include "support/error_texts.hpp"
#include "support/utf8.hpp"

namespace quorvane::media_tools {
namespace {

namespace fs = std::filesystem;

// Decides how a received path is read, and also tells a project asset from a preview when previews
// are cleaned up.
constexpr std::string_view assets_marker = "/assets/";
constexpr std::string_view thumbnails_marker = "thumbnails/";
constexpr std::string_view thumbnails_folder = "thumbnails";

// The shell's own addresses that may wrap a local path: the interface's origin,
// then the asset scheme with its host, then the bare scheme.
constexpr std::array<std::string_view, 3> shell_prefixes = {"app://localhost/",
                                                            "asset://localhost/", "asset://"};

constexpr std::string_view original_name_sql =
    "SELECT original_filename FROM assets_dictionary WHERE asset_hash = ?1";
constexpr std::string_view created_at_sql =
    "SELECT created_at FROM assets_dictionary WHERE asset_hash = ?1";
// An upsert, not INSERT OR REPLACE: replacing would give an existing asset a new
// id and leave its project_assets links pointing at nothing.
constexpr std::string_view register_sql =
    "INSERT INTO assets_dictionary (asset_hash, target_width, target_format, file_size, "
    "created_at, original_filename) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(asset_hash) DO "
    "UPDATE SET target_width = excluded.target_width, target_format = excluded.target_format, "
    "file_size = excluded.file_size, created_at = excluded.created_at, original_filename = "
    "excluded.original_filename";
// A source that a stored article or block already shows is not "just imported"
// whatever its age: discarding it would take the image out of that page.
constexpr std::string_view source_in_use_sql =
    "SELECT EXISTS (SELECT 1 FROM articles WHERE instr(content, ?1) > 0 OR "
    "instr(direct_html, ?1) > 0 OR thumbnail_source = ?1) OR EXISTS (SELECT 1 FROM "
    "block_instances WHERE instr(settings_json, ?1) > 0) OR EXISTS (SELECT 1 FROM "
    "article_layouts WHERE instr(layouts_json, ?1) > 0)";

// Joined to a folder, either name would point at the folder itself or its parent instead of an
// entry in it.
bool is_dot_name(std::string_view name) {
  return name == "." || name == "..";
}

// The search goes on from the cut, so each round shortens the text. `part` must not be empty: an
// empty match erases nothing and the loop would not end.
std::string remove_all(std::string text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
  return text;
}

// Splits at both kinds of slash and keeps empty pieces, so "a//b" gives "a", "", "b" and an empty
// text gives one empty piece; callers rely on this to refuse doubled or trailing slashes. The
// pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one past the last character so that the piece after the final slash is pushed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Only "/" counts here, so a backslash can remain in the result; a text ending in "/" gives an
// empty name.
std::string_view after_last_slash(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Whether `path` (made absolute and free of links) lies inside `root`.
bool lies_inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  // The root is resolved as well, because a link in its own path would otherwise make every file
  // below it look foreign.
  const fs::path resolved_root = fs::weakly_canonical(root, error);
  if (error) return false;
  // Compared component by component, not as text: for the root /data/p, the path /data/p2/x
  // becomes ../p2/x and is refused, although "/data/p" is a prefix of it. The root itself gives
  // "." and is refused too.
  const fs::path relative = path.lexically_relative(resolved_root);
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

// Whether the file that `path` names, after its links are followed, lies in
// one of the folders an edit may read: the project folder, the thumbnail folder
// or the local data folder (previews).
bool lies_in_readable_folder(std::string_view project_name, const fs::path& path) {
  std::error_code error;
  // The weak form accepts a path whose last parts do not exist, so a missing file passes here and
  // is reported by `process` as not found.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return false;
  // A folder that cannot be determined is left out of the list; with none left, nothing is
  // readable.
  std::vector<fs::path> roots;
  if (auto project = folders::project_dir(project_name)) roots.push_back(*project);
  if (auto roaming = folders::roaming_dir()) roots.push_back(*roaming / thumbnails_folder);
  if (auto local = folders::local_dir()) roots.push_back(*local);
  return std::any_of(roots.begin(), roots.end(),
                     [&resolved](const fs::path& root) { return lies_inside(resolved, root); });
}

// Accepts a single folder name only, so that joining it cannot leave the assets folder. No value
// at all is valid and stands for the default folder. The explicit length 4 makes the closing NUL
// one of the searched characters.
Status check_sub_dir(const std::optional<std::string>& sub_dir) {
  if (!sub_dir) return {};
  const std::string& name = *sub_dir;
  if (name.empty() || is_dot_name(name) ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
    return fail(std::string(texts::invalid_path));
  return {};
}

// Returns a view into the string held by `sub_dir`, so the argument must live as long as the
// result is used.
std::string_view sub_folder_of(const std::optional<std::string>& sub_dir) {
  return sub_dir ? std::string_view(*sub_dir) : default_media_subdir;
}

// The part before the last "." of a stored name; all of it without one or
// when its only "." opens the name.
std::string file_stem(std::string_view name) {
  // Cuts at the last point, unlike `source_stem`: "photo.final.png" gives "photo.final", and
  // ".png" stays whole.
  const auto point = name.rfind('.');
  if (point == std::string_view::npos || point == 0) return std::string(name);
  return std::string(name.substr(0, point));
}

// The final component of the path as received, cut before its first ".".
std::string source_stem(std::string_view image_path) {
  // "C:\pics\photo.final.png" gives "photo". A last piece that is not valid UTF-8 gives an empty
  // stem, which fails the hash test later and so never leads to a discard.
  const std::vector<std::string_view> pieces = split_pieces(image_path);
  const std::string_view last = pieces.empty() ? std::string_view() : pieces.back();
  if (!is_valid_utf8(last)) return {};
  return std::string(last.substr(0, last.find('.')));
}

// Only a stem of this form is looked up as an asset hash or considered for discarding.
bool is_sixteen_hex(std::string_view text) {
  return text.size() == 16 && is_hex_text(text);
}

// An image that already has the wanted size is returned untouched, so it is neither resampled nor
// converted to eight-bit colour.
Result<imaging::Image> resample(imaging::Image image, imaging::Dimensions size) {
  if (image.width == size.width && image.height == size.height) return image;
  return imaging::resize_lanczos3(eight_bit_colour(std::move(image)), size.width, size.height);
}

// A crop or resize request may carry a zero side, which the clamping lets through; it is stopped
// here, before any pixel work.
Status check_not_empty(imaging::Dimensions size) {
  if (size.width == 0 || size.height == 0)
    return fail(fmt::format(texts::empty_image, size.width, size.height));
  return {};
}

// Refuses a size whose pixels alone would exceed what a decode may allocate.
Status check_allocatable(imaging::Dimensions size) {
  // Widened before multiplying: 70000 x 70000 is 4,900,000,000, which would wrap in 32 bits and
  // pass as a small image.
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (pixels > imaging::default_max_pixels)
    return fail(
        fmt::format(texts::image_too_large, size.width, size.height, imaging::default_max_pixels));
  return {};
}

// The width is carried along with the bytes because the decoded image is gone by the time the
// asset row is written.
struct EditedImage {
  imaging::EncodedBytes bytes;
  std::uint32_t width = 0;
  OutputFormat format;
};

// The order matters: the crop is given in pixels of the source, the resize applies to the cropped
// part, and the pixel cap applies to the resized image. Nothing is written to disk here.
Result<EditedImage> process(const fs::path& source, const ImageEditRequest& request) {
  if (!entry_exists(source)) return fail(fmt::format(texts::source_not_found, source.string()));
  QV_TRY_ASSIGN(const auto bytes, read_whole_file(source));
  QV_TRY_ASSIGN(imaging::Image image, imaging::decode_image(bytes));

  const CropRectangle rectangle = clamp_crop({image.width, image.height}, request.crop);
  QV_TRY(check_not_empty({rectangle.width, rectangle.height}));
  QV_TRY_ASSIGN(image,
                imaging::crop(image, rectangle.x, rectangle.y, rectangle.width, rectangle.height));

  const imaging::Dimensions resized =
      exact_resize_size({image.width, image.height}, request.resize);
  // The pixel cap comes only after this resize, so the requested size is built in full first and
  // has to be checked before it is allocated.
  QV_TRY(check_not_empty(resized));
  QV_TRY(check_allocatable(resized));
  QV_TRY_ASSIGN(image, resample(std::move(image), resized));
  QV_TRY_ASSIGN(image, resample(std::move(image), pixel_cap_size({image.width, image.height})));

  EditedImage edited;
  edited.format = output_format_for(request.format);
  edited.width = image.width;
  QV_TRY_ASSIGN(edited.bytes, encode_for_output(image, edited.format, request.quality));
  return edited;
}

Status create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  return {};
}

// The name holds the hash of the encoded bytes, so repeating the same edit rewrites the same file.
// The result carries the full path where a stored edit carries the hash, and the database is not
// touched.
Result<ImageEditResult> write_preview(const EditedImage& edited, const std::string& hash,
                                      const ImageEditRequest& request) {
  QV_TRY_ASSIGN(const fs::path local, folders::local_dir());
  QV_TRY(create_folder(local));
  const fs::path path = local / (std::string(texts::preview_prefix) + hash + "." +
                                 std::string(edited.format.extension));
  QV_TRY(write_whole_file(path, edited.bytes));
  return ImageEditResult{path.string(), std::nullopt, request.edit_start_time, std::nullopt, false};
}

// Removes the preview the stored edit started from, when it is one of ours.
void remove_started_preview(const ImageEditRequest& request, const fs::path& target,
                            const std::string& stored_name) {
  // A path through the assets marker names a project asset, which must survive this cleanup.
  if (request.image_path.find(assets_marker) != std::string::npos) return;
  if (request.image_path.find(texts::preview_prefix) == std::string::npos) return;
  // The name is cut off before decoding, so an encoded slash survives the cut: "%2Fdata%2Fx"
  // becomes the absolute "/data/x". A name that cannot be decoded becomes empty and ends the
  // cleanup. The comparison with `stored_name` protects the file just written.
  const auto decoded = percent_decode(after_last_slash(request.image_path));
  const std::string name = decoded ? *decoded : std::string();
  if (name.empty() || name == stored_name) return;
  const fs::path candidate = target / name;  // an absolute name stands for itself
  std::error_code error;
  if (!fs::is_regular_file(candidate, error)) return;
  if (!candidate.filename().string().starts_with(texts::preview_prefix)) return;
  const auto local = folders::local_dir();
  // The file must sit directly in the local data folder or the target once links are followed; a
  // deeper folder does not count. A folder that cannot be resolved gives an empty path and so
  // matches neither.
  const fs::path folder = fs::weakly_canonical(candidate, error).parent_path();
  if (error) return;
  const bool in_local = local && fs::weakly_canonical(*local, error) == folder;
  const bool in_target = fs::weakly_canonical(target, error) == folder;
  if (!in_local && !in_target) return;
  fs::remove(candidate, error);
}

// A plain stem such as "photo" is used as it is. A hash stem is replaced by the stem of the name
// stored for that asset, so an edit of an asset registered as "beach.jpg" is named after "beach".
// Every failed lookup falls back to the received stem.
std::string original_filename_for(storage::Connection& connection, const std::string& stem,
                                  std::string_view extension) {
  const std::string suffix = std::string(texts::cropped_suffix) + std::string(extension);
  if (!is_sixteen_hex(stem)) return stem + suffix;
  auto statement = connection.prepare(original_name_sql);
  if (!statement || !statement->bind(1, stem)) return stem + suffix;
  const auto has_row = statement->step();
  if (!has_row || !*has_row) return stem + suffix;
  const auto name = statement->read_text(0);
  if (!name) return stem + suffix;
  return file_stem(*name) + suffix;
}

// A missing row and a failed read both give no value, which the caller takes as a reason to keep
// the source.
std::optional<std::int64_t> source_created_at(storage::Connection& connection,
                                              const std::string& stem) {
  auto statement = connection.prepare(created_at_sql);
  if (!statement || !statement->bind(1, stem)) return std::nullopt;
  const auto has_row = statement->step();
  if (!has_row || !*has_row) return std::nullopt;
  const auto created = statement->read_int64(0);
  if (!created) return std::nullopt;
  return *created;
}

// |a - b|, saturated: two extreme times must not overflow into a small gap.
std::int64_t absolute_difference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  // The lowest 64-bit value is caught as well, since it has no positive counterpart: for a equal
  // to that minimum and b = 0 the subtraction does not overflow, but the negation below would.
  if (__builtin_sub_overflow(a, b, &difference) ||
      difference == std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::max();
  return difference < 0 ? -difference : difference;
}

// An unreadable answer counts as in use: keeping a file is the safe mistake.
bool source_in_use(storage::Connection& connection, const std::string& stem) {
  auto statement = connection.prepare(source_in_use_sql);
  // The query repeats the numbered parameter ?1, so this one bind fills every place where the hash
  // is searched.
  if (!statement || !statement->bind(1, stem)) return true;
  const auto has_row = statement->step();
  if (!has_row || !*has_row) return true;
  const auto used = statement->read_int64(0);
  return !used || *used != 0;
}

// Removes the row and every file whose name starts with the hash, so files that add something
// after it go too. `stem` must be a full hash: an empty one would match every valid name in the
// folder.
void discard_source(storage::Connection& connection, const std::string& stem,
                    const fs::path& target) {
  (void)storage::forget_asset(connection, stem);
  remove_matching_files(target, [&](const std::string& name) {
    return is_valid_utf8(name) && name.starts_with(stem);
  });
}

// The image is already on disk, so a database that cannot be opened still yields a result with the
// new hash. `is_deleted` becomes true only after the source has passed every test below.
ImageEditResult register_and_discard(const ImageEditRequest& request, const EditedImage& edited,
                                     const std::string& hash, const fs::path& stored,
                                     const fs::path& target) {
  ImageEditResult result{hash, std::nullopt, request.edit_start_time, std::nullopt, false};
  std::error_code error;
  const auto size = fs::file_size(stored, error);
  // A size that cannot be read is registered as 0 rather than stopping the registration.
  const std::int64_t file_size =
      error || !std::in_range<std::int64_t>(size) ? 0 : static_cast<std::int64_t>(size);
  const std::string stem = source_stem(request.image_path);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  auto connection = storage::open_project_db(request.project_name, storage::IfMissing::fail);
  if (!connection) return result;
  // Read before the upsert: when the edit reproduces its source byte for byte, both share one row,
  // and the upsert would overwrite the name looked up here.
  const std::string original_filename =
      original_filename_for(*connection, stem, edited.format.extension);
  if (auto insert = connection->prepare(register_sql)) {
    if (insert->bind_all(hash, static_cast<std::int64_t>(edited.width),
                         static_cast<std::int64_t>(edited.format.target_format), file_size, now,
                         original_filename))
      (void)insert->run();
  }

  // Without a start time there is no age to judge by, and a stem that is not a hash names no
  // asset. When the stem equals the new hash, discarding the source would delete the file just
  // stored.
  if (!request.edit_start_time || !is_sixteen_hex(stem) || stem == hash) return result;
  const auto created = source_created_at(*connection, stem);
  if (!created) return result;
  // Both values are filled in before the decision, so the answer shows them even when the source
  // is kept. A start of 1000 and a creation at 940 give a difference of 60.
  result.created_at = *created;
  result.diff_sec = absolute_difference(*request.edit_start_time, *created);
  // A difference exactly equal to the window still counts as just imported. The search through the
  // stored pages runs only for sources inside the window.
  if (*result.diff_sec > discard_window_seconds || source_in_use(*connection, stem)) return result;
  discard_source(*connection, stem, target);
  result.is_deleted = true;
  return result;
}

// A missing number is written as null, so the key is present in every answer.
void append_optional(std::string& out, const std::optional<std::int64_t>& value) {
  out += value ? std::to_string(*value) : "null";
}

}  // namespace

std::string to_json(const ImageEditResult& result) {
  std::string out = "{\"hash\":";
  // Goes through the JSON writer because for a preview this is a file path, which may hold
  // characters that need escaping.
  json::append_string(out, result.hash);
  out += ",\"created_at\":";
  append_optional(out, result.created_at);
  out += ",\"edit_start_time\":";
  append_optional(out, result.edit_start_time);
  out += ",\"diff_sec\":";
  append_optional(out, result.diff_sec);
  out += ",\"is_deleted\":";
  out += result.is_deleted ? "true" : "false";
  out += '}';
  return out;
}

// Moves the origin into the image, then cuts the size at the edges: in an 800 x 600 image, x = 700
// with width 300 gives width 100, and x = 900 becomes 799 with width 1. A width or height of 0
// stays 0 and is refused by `process`.
CropRectangle clamp_crop(imaging::Dimensions image, const records::ImageCropParams& crop) {
  // Must come first: the sides are unsigned, so 0 - 1 would wrap to the largest value.
  if (image.width == 0 || image.height == 0) return {};
  const std::uint32_t x = std::min(crop.x, image.width - 1);
  const std::uint32_t y = std::min(crop.y, image.height - 1);
  return {x, y, std::min(image.width - x, crop.width), std::min(image.height - y, crop.height)};
}

// A side that is not given keeps its cropped length and the proportions are not restored: 800 x
// 600 with only width 400 becomes 400 x 600.
imaging::Dimensions exact_resize_size(imaging::Dimensions cropped,
                                      const records::ImageResizeParams& resize) {
  return {resize.width.value_or(cropped.width), resize.height.value_or(cropped.height)};
}

imaging::Dimensions pixel_cap_size(imaging::Dimensions size) {
  const std::uint64_t area = std::uint64_t{size.width} * size.height;
  if (area <= edit_pixel_cap) return size;
  // The root spreads the reduction over both sides: an area four times the cap gives 0.5, so each
  // side of the box is half as long. Truncating the sides keeps the box from being rounded up past
  // the cap.
  const double factor = std::sqrt(static_cast<double>(edit_pixel_cap) / static_cast<double>(area));
  constexpr double largest = std::numeric_limits<std::uint32_t>::max();
  const auto box_side = [&](std::uint32_t side) {
    // Clamped before the cast because converting a double outside the target's range is undefined.
    return static_cast<std::uint32_t>(std::trunc(std::clamp(side * factor, 0.0, largest)));
  };
  return imaging::fit_within(size.width, size.height, box_side(size.width), box_side(size.height));
}

namespace {

// Tries the forms in a fixed order: a bare name in the assets sub-folder, a thumbnail, a path
// under the project's assets, and finally an absolute path, possibly wrapped in a shell address.
// Thumbnails must come before the general assets form, since they contain its marker too. Links
// are not followed here; `resolve_edit_source` does that.
Result<fs::path> path_of_source_form(std::string_view project_name, std::string_view image_path,
                                     const std::optional<std::string>& sub_dir) {
  const bool has_separator = image_path.find_first_of("/\\") != std::string_view::npos;
  const bool names_assets = image_path.find(assets_marker) != std::string_view::npos;

  if (!has_separator) {
    QV_TRY(check_sub_dir(sub_dir));
    if (image_path.empty() || is_dot_name(image_path) ||
        image_path.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos)
      return fail(std::string(texts::invalid_image_path));
    QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
    return project / "assets" / sub_folder_of(sub_dir) / image_path;
  }

  if (names_assets && image_path.find(thumbnails_marker) != std::string_view::npos) {
    // Only the final name is used, whatever folders precede it; a backslash can still be in it and
    // is refused.
    const std::string_view name = after_last_slash(image_path);
    if (name.empty() || is_dot_name(name) ||
        name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
      return fail(std::string(texts::invalid_image_path));
    QV_TRY_ASSIGN(const fs::path roaming, folders::roaming_dir());
    return roaming / thumbnails_folder / name;
  }

  if (names_assets) {
    const std::size_t start = image_path.find(assets_marker) + assets_marker.size();
    const std::size_t end = image_path.find(assets_marker, start);
    const std::string_view remainder = image_path.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (remainder.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos)
      return fail(std::string(texts::invalid_image_path));
    const std::vector<std::string_view> pieces = split_pieces(remainder);
    // An empty piece comes from a doubled or trailing slash, or from nothing after the marker.
    for (const std::string_view piece : pieces)
      if (piece.empty() || is_dot_name(piece)) return fail(std::string(texts::invalid_image_path));
    QV_TRY_ASSIGN(fs::path path, folders::project_dir(project_name));
    path /= "assets";
    for (const std::string_view piece : pieces) path /= piece;
    return path;
  }

  // The prefixes are removed in list order, the longer asset form before the bare scheme; the
  // other way round, "localhost/" would be left in front of the path.
  std::string stripped(image_path);
  for (const std::string_view prefix : shell_prefixes)
    stripped = remove_all(std::move(stripped), prefix);
  // The checks below work on the decoded text, because an encoded NUL or ".." is not visible
  // before: "%2E%2E" only now reads "..".
  QV_TRY_ASSIGN(const std::string decoded, percent_decode(stripped));
  const fs::path path(decoded);
  if (decoded.find('\0') != std::string::npos || !path.is_absolute())
    return fail(std::string(texts::invalid_image_path));
  for (const fs::path& piece : path)
    if (piece == "..") return fail(std::string(texts::invalid_image_path));
  return path;
}

}  // namespace

// Hands back the path as it was built, not its link-free form, and does not require the file to
// exist.
Result<fs::path> resolve_edit_source(std::string_view project_name, std::string_view image_path,
                                     const std::optional<std::string>& sub_dir) {
  QV_TRY_ASSIGN(fs::path path, path_of_source_form(project_name, image_path, sub_dir));
  // Every form is checked once more with links followed: a link inside the
  // project must not lend the editor a file from elsewhere.
  if (!lies_in_readable_folder(project_name, path))
    return fail(std::string(texts::invalid_image_path));
  return path;
}

Result<ImageEditResult> edit_image(const ImageEditRequest& request) {
  // Only the success counts, the folder itself is not used here: the edit stops before any work
  // when it cannot be determined.
  QV_TRY(folders::roaming_dir());
  // Checked here because the name also forms the target folder of a stored edit, and sources given
  // as a path are resolved without looking at it. A preview writes to no sub-folder.
  if (!request.is_preview) QV_TRY(check_sub_dir(request.sub_dir));
  QV_TRY_ASSIGN(const fs::path source,
                resolve_edit_source(request.project_name, request.image_path, request.sub_dir));
  QV_TRY_ASSIGN(const EditedImage edited, process(source, request));
  // Taken over the encoded bytes, so format and quality affect the name as well as the pixels.
  const std::string hash = media::compute_asset_hash(edited.bytes);
  if (request.is_preview) return write_preview(edited, hash, request);

  const std::string stored_name = hash + "." + std::string(edited.format.extension);
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(request.project_name));
  const fs::path target = project / "assets" / sub_folder_of(request.sub_dir);
  QV_TRY(create_folder(target));
  const fs::path stored = target / stored_name;
  // Registered next under this name: only a whole file may have it.
  QV_TRY(write_kept_file(stored, edited.bytes));
  // Comes after the write, so a failed write leaves the preview in place for another attempt.
  remove_started_preview(request, target, stored_name);
  return register_and_discard(request, edited, hash, stored, target);
}

}  // namespace quorvane::media_tools
