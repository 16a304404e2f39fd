/*
 * Deletes one media file together with the rows, variants and build copies of its asset, and
 * separately sweeps assets/media of files nothing uses. Both operations rest on media::AssetUsage:
 * the deletion looks up the owners of one hash and stops while a titled owner remains, whereas the
 * sweep turns the used hashes into a set of file names to keep. The hash ties files, rows and
 * references together, so a name that yields none loses only its own file. Where usage is needed
 * it is read before the first removal, and a failed read ends the call.
 */
#include "media_tools/media_removal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "media_tools/image_work.hpp"
#include "media_tools/texts.hpp"
#include "platform/folders/folders.hpp"
#include "storage/asset_rows.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/log_line.hpp"
#include "support/utf8.hpp"

namespace quorvane::media_tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view article_title_sql = "SELECT title FROM articles WHERE id = ?1";
constexpr std::string_view site_title_sql = "SELECT site_title FROM projects WHERE name = ?1";
// Owner id that stands for the site's own layout instead of an article; owner_title chooses both
// its query and its bound value by it.
constexpr std::int64_t site_wide = -1;
constexpr std::string_view media_path_marker = "/assets/media/";

// Measured on the steady clock, so a change of the system time cannot distort it; the cast drops
// fractions, so 1.9 ms prints as 1.
long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The plain "using" is left for an owner whose references are of neither kind.
std::string_view usage_kind(bool in_body, bool in_thumbnail) {
  if (in_body && in_thumbnail) return "using_body_thumb";
  if (in_body) return "using_body";
  if (in_thumbnail) return "using_thumb";
  return "using";
}

// Scans the whole reference list, because hash, owner and kind must agree in one and the same
// entry; matching them separately could credit one article with another's use.
bool has_reference(const media::AssetUsage& usage, const std::string& hash, std::int64_t owner,
                   media::ReferenceKind kind) {
  return std::ranges::any_of(usage.references(), [&](const media::AssetReference& reference) {
    return reference.hash == hash && reference.owner_id == owner && reference.kind == kind;
  });
}

// The title a usage line names: the article's, or the site's for what every
// page shows; none for an article that no longer exists.
Result<std::optional<std::string>> owner_title(storage::Connection& connection,
                                               std::string_view project_name, std::int64_t owner) {
  // Both queries take a single parameter ?1, but its type differs: the project's name for the site
  // title, the numeric id for an article. The bind below must therefore follow the same condition.
  QV_TRY_ASSIGN(auto statement,
                connection.prepare(owner == site_wide ? site_title_sql : article_title_sql));
  if (owner == site_wide) {
    QV_TRY(statement.bind(1, project_name));
  } else {
    QV_TRY(statement.bind(1, owner));
  }
  QV_TRY_ASSIGN(const bool has_row, statement.step());
  if (!has_row) return std::optional<std::string>();
  auto title = statement.read_text(0);
  if (!title) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*title));
}

// One line per page owner that uses the asset: each article by its title and
// how it uses it, and the site's own layout by the site's title.
Result<std::vector<std::string>> usage_lines(storage::Connection& connection,
                                             std::string_view project_name,
                                             const media::AssetUsage& usage,
                                             const std::string& hash) {
  std::vector<std::string> lines;
  for (const std::int64_t owner : usage.owners_of(hash)) {
    QV_TRY_ASSIGN(const auto title, owner_title(connection, project_name, owner));
    // An owner without a title adds no line, and since the caller refuses only when there are
    // lines, a reference left by a vanished article does not block the deletion.
    if (!title) continue;
    const bool in_body = has_reference(usage, hash, owner, media::ReferenceKind::body);
    const bool in_thumbnail = has_reference(usage, hash, owner, media::ReferenceKind::thumbnail);
    lines.push_back(fmt::format("  - {} ({})", *title, usage_kind(in_body, in_thumbnail)));
  }
  return lines;
}

// Matches the hash anywhere in the name, so one pass catches the original and its variants
// whatever their suffix or extension.
void remove_files_holding(const fs::path& folder, const std::string& hash) {
  remove_matching_files(
      folder, [&](const std::string& name) { return name.find(hash) != std::string::npos; });
}

// Opens its own connection and drops any failure: the deletion of the files goes on even when the
// database cannot be opened or the rows cannot be removed.
void delete_rows_quietly(std::string_view project_name, const std::string& hash) {
  auto connection = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!connection) return;
  (void)storage::forget_asset(*connection, hash);
}

// Every name a used asset may own in the media folder. A missing format code
// keeps the original under every extension, since which one it has is unknown.
void add_asset_names(std::unordered_set<std::string>& kept, const std::string& hash,
                     std::optional<std::int32_t> format) {
  // With a known format one original name is kept; without it seven are, for codes 1 to 7. The
  // four variant names below are added in either case, so an asset of unknown format protects up
  // to eleven names.
  if (format) {
    kept.insert(media::original_asset_file_name(hash, *format));
  } else {
    for (std::int32_t code = 1; code <= 7; ++code)
      kept.insert(media::original_asset_file_name(hash, code));
  }
  for (const std::int32_t size : {media::asset_size::large, media::asset_size::medium,
                                  media::asset_size::small, media::asset_size::original})
    kept.insert(media::variant_asset_file_name(hash, size));
}

// The layout's "bg_image" may be a path or a bare name. A value containing the marker, such as
// "/assets/media/bg.webp", is cut after its last slash to "bg.webp"; another value is used whole
// once trimmed, and a blank one gives none.
std::optional<std::string> background_name(storage::Connection& connection) {
  const auto layout = storage::read_site_layout(connection);
  if (!layout || !*layout) return std::nullopt;
  const json::Value* image = (*layout)->find("bg_image");
  if (!image || !image->is_string()) return std::nullopt;
  const std::string& value = image->as_string();
  if (value.find(media_path_marker) != std::string::npos) return value.substr(value.rfind('/') + 1);
  const std::string_view trimmed = storage::trim_unicode_whitespace(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// For "0123456789abcdef_large.webp" the stem is "0123456789abcdef_large" and the part before "_"
// has 16 characters, so it is the answer; "photo.png" gives "photo", five characters, and so none.
// Without "_" the whole stem is taken. Only the length is tested, not which characters occur.
std::optional<std::string> requested_asset_hash(std::string_view file_name) {
  const auto point = file_name.rfind('.');
  const std::string_view stem =
      point == std::string_view::npos ? file_name : file_name.substr(0, point);
  const std::string_view hash = stem.substr(0, stem.find('_'));
  if (hash.size() != 16) return std::nullopt;
  return std::string(hash);
}

Status delete_media_file(std::string_view project_name, std::string_view file_name,
                         const std::optional<std::string>& sub_dir) {
  const std::string_view folder_name = sub_dir ? std::string_view(*sub_dir) : default_media_subdir;
  // Both names are joined into paths further down, so each must be one plain component; a
  // separator or ".." could lead outside the assets folder.
  if (!folders::is_single_component(file_name))
    return fail(fmt::format(texts::invalid_media_name, json::quote_for_error(file_name)));
  if (!folders::is_single_component(folder_name))
    return fail(fmt::format(texts::invalid_media_name, json::quote_for_error(folder_name)));

  const auto started = Clock::now();
  print_line(fmt::format(texts::delete_start, file_name, project_name));
  const std::optional<std::string> hash = requested_asset_hash(file_name);

  // The connection lives only inside this block, so it is closed before delete_rows_quietly opens
  // another one.
  if (hash) {
    QV_TRY_ASSIGN(auto connection,
                  storage::open_project_db(project_name, storage::IfMissing::fail));
    QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
    // Usage is read against assets/media whichever sub-folder the caller named.
    QV_TRY_ASSIGN(const media::AssetUsage usage,
                  media::read_asset_usage(connection, project / "assets" / "media"));
    QV_TRY_ASSIGN(const auto lines, usage_lines(connection, project_name, usage, *hash));
    if (!lines.empty()) {
      std::string text(texts::asset_in_use);
      for (const std::string& line : lines) text += "\n" + line;
      return fail(std::move(text));
    }
  }

  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / folder_name;
  const fs::path path = media_folder / file_name;

  auto step = Clock::now();
  // Runs only after the usage check has passed, and before the files, so an error on the main file
  // below returns with the row removal already attempted.
  if (hash) delete_rows_quietly(project_name, *hash);
  print_line(fmt::format(texts::delete_database, elapsed_ms(step)));

  step = Clock::now();
  // A file that is already gone is no error; the variants and build copies are still cleared.
  if (entry_exists(path)) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail(io_error_text(error));
  }
  print_line(fmt::format(texts::delete_main_file, elapsed_ms(step)));
  print_line(std::string(texts::delete_skip_r2));

  if (hash) {
    step = Clock::now();
    remove_files_holding(media_folder, *hash);
    print_line(fmt::format(texts::delete_sub_files, elapsed_ms(step)));
    step = Clock::now();
    // Without a resolvable build folder this step is passed over, as the copies there are
    // secondary to the project's own files.
    if (const auto build = folders::build_dir(project_name)) {
      const fs::path build_media = *build / "assets" / "media";
      if (entry_exists(build_media)) remove_files_holding(build_media, *hash);
    }
    print_line(fmt::format(texts::delete_cache_files, elapsed_ms(step)));
  }
  print_line(fmt::format(texts::delete_overall, elapsed_ms(started)));
  return {};
}

Result<std::vector<std::string>> cleanup_unused_media_files(std::string_view project_name) {
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";
  std::error_code error;
  // A missing folder answers an empty list before the database is opened, so there is nothing to
  // fail on.
  if (!fs::exists(media_folder, error) || error) return std::vector<std::string>{};

  QV_TRY_ASSIGN(auto connection, storage::open_project_db(project_name, storage::IfMissing::fail));
  // Every page must be read: a clean-up that missed one would remove its files.
  QV_TRY_ASSIGN(const media::AssetUsage usage, media::read_asset_usage(connection, media_folder));
  std::unordered_set<std::string> kept;
  for (const std::string& hash : usage.used_hashes()) {
    // A used hash may have no dictionary row; its format then counts as unknown and
    // add_asset_names keeps every original name it could have.
    const media::DictionaryAsset* row = usage.dictionary_row(hash);
    add_asset_names(kept, hash, row ? row->format : std::nullopt);
  }
  if (auto background = background_name(connection)) kept.insert(std::move(*background));

  // Candidates are collected first and removed afterwards, because whether a directory iterator
  // notices entries removed while it runs is unspecified.
  std::vector<fs::path> unused;
  fs::directory_iterator entries(media_folder, error);
  if (error) return std::vector<std::string>{};
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return std::vector<std::string>{};
    std::error_code status_error;
    if (!fs::is_regular_file(entries->path(), status_error)) continue;
    const std::string name = entries->path().filename().string();
    // A name that is not valid UTF-8 is left in place, as are directories through the test above.
    if (!is_valid_utf8(name) || kept.contains(name)) continue;
    unused.push_back(entries->path());
  }

  std::vector<std::string> removed;
  std::vector<std::string> failures;
  for (const fs::path& path : unused) {
    std::error_code removal;
    fs::remove(path, removal);
    if (removal)
      failures.push_back(path.filename().string() + " (" + io_error_text(removal) + ")");
    else
      removed.push_back(path.filename().string());
  }
  // One failure turns the whole result into an error, so the names already removed are not
  // returned. With two failures among five unused files the text reads "2 of 5", followed by both
  // names and their reasons.
  if (!failures.empty()) {
    std::string joined;
    for (const std::string& failure : failures) joined += (joined.empty() ? "" : ", ") + failure;
    return fail(fmt::format(texts::cleanup_removal_failed, failures.size(), unused.size(), joined));
  }
  return removed;
}

}  // namespace quorvane::media_tools
