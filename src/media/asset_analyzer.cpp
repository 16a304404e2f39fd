/*
 * Compares the image variants an article needs with the rows and files it already has, and makes
 * those that are missing or no longer fit. prepare_asset_sync takes an Analyzer through prepare,
 * one analyze per image and create_variants, in that order: analyze relies on the folders,
 * settings and maps that prepare fills, and create_variants uses up the jobs that analyze queues.
 * The queries here only read; row changes gather in an AssetSync, which analyze_assets_for_sync
 * passes to record_asset_sync. Files of sizes no longer needed are removed earlier, during the
 * analysis itself.
 */
#include "media/asset_analyzer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>

#include "imaging/decode.hpp"
#include "json/value.hpp"
#include "media/analyzer_support.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "media/settings_reader.hpp"
#include "media/variant_file.hpp"
#include "media/variant_jobs.hpp"
#include "platform/folders/folders.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::media {
namespace {

namespace fs = std::filesystem;
using detail::exists_now;
using detail::Log;
using detail::read_int32;

// The hash comes from the dictionary, but width and format from the article's own row. A row
// without a dictionary entry drops out of the join, and its variant then counts as not recorded.
constexpr std::string_view existing_variants_sql =
    "SELECT d.asset_hash, p.size, p.target_width, p.target_format \n"
    "             FROM project_assets p \n"
    "             INNER JOIN assets_dictionary d ON p.asset_id = d.id \n"
    "             WHERE p.article_id = ?1";
// Only the listed hashes: a project's whole dictionary is far larger than one
// article's images, and reading it on every save dominated the save's time.
constexpr std::string_view dictionary_names_sql =
    "SELECT asset_hash, target_format FROM assets_dictionary WHERE target_format IS NOT NULL "
    "AND asset_hash IN (SELECT value FROM json_each(?1))";
// Variant files are named by the image alone, so articles that use one image
// share them: a file is only removed when no other article's rows name it.
constexpr std::string_view used_elsewhere_sql =
    "SELECT 1 FROM project_assets p INNER JOIN assets_dictionary d ON p.asset_id = d.id "
    "WHERE d.asset_hash = ?1 AND p.size = ?2 AND p.article_id <> ?3 LIMIT 1";

// The order in which an image's sizes are decided and queued. Sizes that are not required are
// visited too, because their old rows and files have to go.
constexpr std::int32_t size_codes[] = {asset_size::large, asset_size::medium, asset_size::small,
                                       asset_size::original};
// Counted in UTF-8 characters, not bytes; a longer name is cut to this.
constexpr std::size_t hash_length = 16;

// What one row says of a variant; decide compares the width and format with the values expected
// now.
struct VariantRecord {
  std::int32_t size = 0;
  std::int32_t width = 0;
  std::int32_t format = 0;
};

// A list as `["a", "b"]`, each item quoted with its quotes, backslashes and
// control characters escaped.
std::string quoted_list(std::span<const std::string> items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (const char c : items[i]) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"':
          text += "\\\"";
          break;
        case '\\':
          text += "\\\\";
          break;
        case '\n':
          text += "\\n";
          break;
        case '\r':
          text += "\\r";
          break;
        case '\t':
          text += "\\t";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f)
            text += fmt::format("\\u{{{:x}}}", byte);
          else
            text += c;
      }
    }
    text += '"';
  }
  text += ']';
  return text;
}

// The first `count` UTF-8 characters of `text` (all of it when shorter).
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // Steps over one lead byte and then its continuation bytes (10xxxxxx), so the cut never splits
    // a character. With a count of 1, "éa" (C3 A9 61) gives end = 2, both bytes of the é.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

// The asset hash an image name stands for: the start of its file stem, or of
// the whole text when it has no usable stem.
std::string asset_hash_of(const std::string& text) {
  // "0123456789abcdef.webp" gives "0123456789abcdef". A text ending in a slash has an empty file
  // name, so the whole text is used instead.
  std::string stem =
      fs::path(text).filename().empty() ? std::string() : fs::path(text).stem().string();
  if (stem.empty() || !storage::is_valid_utf8(stem)) stem = text;
  return first_characters(stem, hash_length);
}

// A file that cannot be removed stays without an error. While its size remains unneeded, the next
// sync finds it on disk and tries again.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

// The state of one sync of one article. The connection and the log are held by reference and must
// outlive it.
class Analyzer {
 public:
  Analyzer(storage::Connection& connection, std::int64_t article_id, Log& log)
      : connection_(connection), log_(log) {
    sync_.article_id = article_id;
  }

  // Moves the result out, so it is called once and last.
  AssetSync take_sync() { return std::move(sync_); }

  // Fills everything analyze reads: both folders, the recorded variants, the originals' file names
  // and the settings. A failed folder lookup or a query that cannot be prepared or bound ends the
  // sync here, before any variant file is removed or made.
  Status prepare(std::string_view project_name, std::span<const std::string> unique_assets_list) {
    QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
    variant_folder_ = build / "assets" / "media";
    QV_TRY(create_folders_durably(variant_folder_));
    QV_TRY(load_existing_variants());
    QV_TRY(load_dictionary_names(unique_assets_list));
    const auto project = folders::project_dir(project_name);
    if (!project) return fail(fmt::format("Failed to get blog dir: {}", project.error()));
    media_folder_ = *project / "assets" / "media";
    settings_ = read_optimization_settings(project_name);
    sync_.format_code = settings_.format_code;
    log_.print(fmt::format(
        "[asset_analyzer] Configuration - Format: {}, Limits: Large={:.0f}, Medium={:.0f}, "
        "Small={:.0f}",
        settings_.format_text, settings_.large_limit, settings_.medium_limit,
        settings_.small_limit));
    return {};
  }

  // Finds the original under the dictionary's name for its hash, or under the given text when the
  // dictionary has none, measures it and lets decide settle each size. An image with an unusable
  // name or no file is passed over without a log line, and its rows and variant files stay as they
  // are.
  void analyze(const std::string& text) {
    const std::string hash = asset_hash_of(text);
    const auto named = dictionary_names_.find(hash);
    const std::string file_name = named != dictionary_names_.end() ? named->second : text;
    // A name that is not one path component could reach outside the media
    // folder, and a hash that is not one outside the variant folder.
    if (!folders::is_single_component(file_name) || !folders::is_single_component(hash)) return;
    const fs::path original = media_folder_ / file_name;
    if (!exists_now(original)) return;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Holds when the dimensions cannot be read: only the original size is then required, and the
    // other three take the clean-up path in decide.
    std::vector<std::int32_t> required{asset_size::original};
    // By content, as the creator decodes it: an original kept under a name
    // that says nothing of its format ("bin") would otherwise be measured as
    // 0 x 0 and, once made, never match its own recorded width again.
    if (const auto dimensions = imaging::read_file_dimensions(original)) {
      width = dimensions->width;
      height = dimensions->height;
      required = required_variant_sizes(width, height, SmallerSizes::all, settings_.large_limit,
                                        settings_.medium_limit, settings_.small_limit);
    }
    // Multiplied as doubles because 32 bits can overflow: 70000 x 70000 is 4,900,000,000, above
    // the 4,294,967,295 that a uint32 holds.
    const double area = static_cast<double>(width) * static_cast<double>(height);
    log_.print(fmt::format(
        "[asset_analyzer] Analyzing Image: {}, Hash={}, Original Dimensions={}x{} (Area={:.0f}), "
        "OnlySmall=false",
        file_name, hash, width, height, area));
    for (const std::int32_t size : size_codes) {
      const bool is_required = std::find(required.begin(), required.end(), size) != required.end();
      decide(original, file_name, hash, size, is_required, width, area);
    }
  }

  // Runs after the last analyze, and once, since the queued jobs are moved into the batch. With
  // nothing queued it succeeds without touching created_any.
  Status create_variants(ImageFailures failures, const ImagesMadeSink& images_made) {
    if (jobs_.empty()) {
      log_.append("[asset_analyzer] No missing optimized assets detected. All cached.");
      return {};
    }
    sync_.created_any = true;
    log_.append(fmt::format(
        "[asset_analyzer] Detected {} missing optimized assets. Starting batch resizing.",
        jobs_.size()));
    return detail::run_creation_jobs(std::move(jobs_), variant_folder_, settings_, failures,
                                     images_made, sync_, log_);
  }

 private:
  // Groups the article's rows by hash, one record per row. A failed step ends the loop just as the
  // last row does, and a row with an unreadable column is skipped; a required variant missed in
  // this way counts as unrecorded and is made again.
  Status load_existing_variants() {
    QV_TRY_ASSIGN(auto statement, connection_.cached(existing_variants_sql));
    QV_TRY(statement.bind(1, sync_.article_id));
    while (true) {
      const auto has_row = statement.step();
      if (!has_row || !*has_row) break;
      auto hash = statement.read_text(0);
      const auto size = read_int32(statement, 1);
      const auto width = read_int32(statement, 2);
      const auto format = read_int32(statement, 3);
      if (!hash || !size || !width || !format) continue;
      existing_[std::move(*hash)].push_back({*size, *width, *format});
    }
    return {};
  }

  // Passes the hashes as one JSON array, so a single bound parameter serves a list of any length.
  // An empty list becomes "[]", which json_each turns into no rows.
  Status load_dictionary_names(std::span<const std::string> unique_assets_list) {
    std::string hashes = "[";
    for (const std::string& text : unique_assets_list) {
      // Anything beyond the opening bracket means an item is already there and needs a comma after
      // it.
      if (hashes.size() > 1) hashes += ',';
      json::append_string(hashes, asset_hash_of(text));
    }
    hashes += ']';
    QV_TRY_ASSIGN(auto statement, connection_.cached(dictionary_names_sql));
    QV_TRY(statement.bind(1, hashes));
    while (true) {
      const auto has_row = statement.step();
      if (!has_row || !*has_row) break;
      auto hash = statement.read_text(0);
      const auto format = read_int32(statement, 1);
      if (!hash || !format) continue;
      // Built before the hash is moved into the map as the key. Should a hash come up twice, the
      // later row's name replaces the earlier one.
      std::string name = original_asset_file_name(*hash, *format);
      dictionary_names_.insert_or_assign(std::move(*hash), std::move(name));
    }
    return {};
  }

  // The pointer leads into existing_, which does not change after prepare, so it stays valid
  // throughout decide. If a size is recorded twice, the first row read counts.
  const VariantRecord* find_record(const std::string& hash, std::int32_t size) const {
    const auto found = existing_.find(hash);
    if (found == existing_.end()) return nullptr;
    for (const VariantRecord& record : found->second)
      if (record.size == size) return &record;
    return nullptr;
  }

  // Whether a row of another article names the variant; when that cannot be
  // read, the file counts as used, since keeping it costs only disk space.
  bool used_by_another_article(const std::string& hash, std::int32_t size) {
    auto statement = connection_.cached(used_elsewhere_sql);
    if (!statement || !statement->bind_all(hash, size, sync_.article_id)) return true;
    const auto has_row = statement->step();
    return !has_row || *has_row;
  }

  // The row goes when the sync is recorded, with the rows of the new variants.
  void delete_record(const std::string& hash, std::int32_t size) {
    sync_.obsolete_rows.push_back({hash, size});
  }

  // Brings one size of one image to one of three ends: cleaned up, left alone or queued for
  // creation. A required size is left alone only when its row exists, its file is whole, and both
  // width and format agree. For example, a row of width 800 where 640 is expected is marked
  // obsolete and the variant is queued.
  void decide(const fs::path& original, const std::string& file_name, const std::string& hash,
              std::int32_t size, bool required, std::uint32_t width, double area) {
    const double limit = limit_for_size(size, area, settings_.large_limit, settings_.medium_limit,
                                        settings_.small_limit);
    const std::int64_t expected = expected_variant_width(width, area, limit);
    const std::string variant_name = variant_asset_file_name(hash, size);
    const fs::path variant_path = variant_folder_ / variant_name;
    const VariantRecord* record = find_record(hash, size);
    const std::string_view name_of_size = size_name(size);

    if (!required) {
      // Mere existence counts here, unlike the whole-file test below: a cut file of an unneeded
      // size must be removed as well.
      const bool on_disk = exists_now(variant_path);
      if (!record && !on_disk) {
        log_.print(fmt::format(
            "[asset_analyzer] Evaluation - Image={}, Size={}, Required=False (Not needed and "
            "already clean)",
            file_name, name_of_size));
        return;
      }
      log_.print(fmt::format(
          "[asset_analyzer] Cleansing obsolete asset for Image={}, Size={} (No longer required)",
          file_name, name_of_size));
      // Noted even when only the file was found and no record.
      delete_record(hash, size);
      // This article's own row is still in the database at this point, so the query has to leave
      // this article out or the file would always count as used.
      if (exists_now(variant_path) && !used_by_another_article(hash, size))
        remove_quietly(variant_path);
      return;
    }

    const bool in_db = record != nullptr;
    // An empty or cut file under the name is made again like a missing one.
    const bool on_disk = is_whole_variant_file(variant_path);
    // Testing in_db first keeps the null record from being read; without a row, both this and
    // matches are false.
    const bool format_match = in_db && record->format == settings_.format_code;
    const bool matches = in_db && record->width == expected && format_match;
    log_.print(
        fmt::format("[asset_analyzer] Evaluation - Image={}, Size={}, Required=True, DB_Exists={}, "
                    "Disk_Exists={}, ExpectedWidth={}px, ActualWidth={}px, FormatMatch={}",
                    file_name, name_of_size, bool_text(in_db), bool_text(on_disk), expected,
                    in_db ? record->width : 0, bool_text(format_match)));
    if (in_db && on_disk && matches) {
      log_.print(fmt::format(
          "[asset_analyzer] Decision -> Image={}, Size={} SKIPPED (Reason: matches all current "
          "layouts/limits)",
          file_name, name_of_size));
      return;
    }
    // A matching row whose file is missing or cut keeps its place: it is not marked obsolete, yet
    // the job below is still queued.
    if (in_db && !matches) {
      log_.print(
          fmt::format("[asset_analyzer] Cleansing non-matching DB record for Image={}, Size={} "
                      "(CurrentWidth={}px vs ExpectedWidth={}px, FormatMatch={})",
                      file_name, name_of_size, record->width, expected, bool_text(format_match)));
      delete_record(hash, size);
    }
    // A file on disk is left for the new one to replace: the write renames it
    // into place, so another article using the same image never finds it gone.
    if (on_disk && !matches)
      log_.print(fmt::format("[asset_analyzer] Cleansing non-matching physical file on disk: {}",
                             variant_name));
    jobs_.push_back({original, hash, size});
    log_.print(fmt::format("[asset_analyzer] Decision -> Image={}, Size={} WILL BE CREATED",
                           file_name, name_of_size));
  }

  storage::Connection& connection_;
  Log& log_;
  fs::path variant_folder_;
  fs::path media_folder_;
  OptimizationSettings settings_;
  // By hash, the variants recorded for this article only.
  std::unordered_map<std::string, std::vector<VariantRecord>> existing_;
  // By hash, the file name of the original in the project's media folder.
  std::unordered_map<std::string, std::string> dictionary_names_;
  // Filled by decide across all images, so that creation runs as one batch.
  std::vector<detail::CreationJob> jobs_;
  AssetSync sync_;
};

}  // namespace

// Changes variant files but writes no rows: the caller has to record the returned AssetSync. When
// it fails, no AssetSync comes back, though files already removed stay removed. The decisions rest
// on unique_assets_list; body_images goes into the log alone.
Result<AssetSync> prepare_asset_sync(storage::Connection& connection, std::string_view project_name,
                                     std::int64_t article_id,
                                     std::span<const std::string> unique_assets_list,
                                     std::span<const std::string> body_images,
                                     std::vector<std::string>& logs, ImageFailures failures,
                                     const ImagesMadeSink& images_made) {
  Log log(logs);
  log.append("[asset_analyzer] Initiating optimized assets detection & synchronization.");
  log.append(fmt::format(
      "[asset_analyzer] Received assets for sync: unique_assets_list={}, body_images={}",
      quoted_list(unique_assets_list), quoted_list(body_images)));
  Analyzer analyzer(connection, article_id, log);
  QV_TRY(analyzer.prepare(project_name, unique_assets_list));
  for (const std::string& text : unique_assets_list) analyzer.analyze(text);
  QV_TRY(analyzer.create_variants(failures, images_made));
  return analyzer.take_sync();
}

// Detection, creation and recording in one call. Rows are written only after the variants have
// been dealt with, and an error before that returns with nothing recorded.
Status analyze_assets_for_sync(storage::Connection& connection, std::string_view project_name,
                               std::int64_t article_id,
                               std::span<const std::string> unique_assets_list,
                               std::span<const std::string> body_images,
                               std::vector<std::string>& logs) {
  QV_TRY_ASSIGN(const AssetSync sync, prepare_asset_sync(connection, project_name, article_id,
                                                         unique_assets_list, body_images, logs));
  return record_asset_sync(connection, sync, logs);
}

}  // namespace quorvane::media
