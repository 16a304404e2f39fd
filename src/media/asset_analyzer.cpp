#include "media/asset_analyzer.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "imaging/decode.hpp"
#include "imaging/format.hpp"
#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "media/optimization_settings.hpp"
#include "media/settings_reader.hpp"
#include "media/variant_creator.hpp"
#include "platform/folders/folders.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/log_line.hpp"

namespace quorvane::media {
namespace {

namespace fs = std::filesystem;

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
constexpr std::string_view delete_variant_sql =
    "DELETE FROM project_assets WHERE article_id = ?1 AND asset_id = (SELECT id FROM "
    "assets_dictionary WHERE asset_hash = ?2) AND size = ?3";
// Variant files are named by the image alone, so articles that use one image
// share them: a file is only removed when no other article's rows name it.
constexpr std::string_view used_elsewhere_sql =
    "SELECT 1 FROM project_assets p INNER JOIN assets_dictionary d ON p.asset_id = d.id "
    "WHERE d.asset_hash = ?1 AND p.size = ?2 AND p.article_id <> ?3 LIMIT 1";
constexpr std::string_view named_variants_sql =
    "SELECT p.article_id, d.asset_hash, p.size, p.target_format, d.target_format, "
    "COALESCE(a.title, '') FROM project_assets p INNER JOIN assets_dictionary d "
    "ON p.asset_id = d.id LEFT JOIN articles a ON a.id = p.article_id "
    "ORDER BY p.article_id, d.asset_hash, p.size";
constexpr std::string_view heightless_variants_sql =
    "SELECT DISTINCT d.asset_hash, p.size FROM project_assets p INNER JOIN assets_dictionary d "
    "ON p.asset_id = d.id WHERE p.target_height IS NULL";
constexpr std::string_view record_height_sql =
    "UPDATE project_assets SET target_height = ?1 WHERE target_height IS NULL AND size = ?2 AND "
    "asset_id = (SELECT id FROM assets_dictionary WHERE asset_hash = ?3)";
constexpr std::string_view insert_hash_sql =
    "INSERT OR IGNORE INTO assets_dictionary (asset_hash) VALUES (?1)";
constexpr std::string_view select_hash_id_sql =
    "SELECT id FROM assets_dictionary WHERE asset_hash = ?1";
constexpr std::string_view record_variant_sql =
    "INSERT OR REPLACE INTO project_assets (article_id, asset_id, size, target_width, "
    "target_format, file_size, target_height) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

constexpr std::int32_t size_codes[] = {asset_size::large, asset_size::medium, asset_size::small,
                                       asset_size::original};
constexpr std::size_t hash_length = 16;

struct VariantRecord {
  std::int32_t size = 0;
  std::int32_t width = 0;
  std::int32_t format = 0;
};

// One variant to create, in the order the decisions were made.
struct CreationJob {
  fs::path original;
  std::string hash;
  std::int32_t size = 0;
};

// Where a job's answer is: its original's request and the variant in it.
struct VariantSlot {
  std::size_t request = 0;
  std::size_t variant = 0;
};

class Log {
 public:
  explicit Log(std::vector<std::string>& lines) : lines_(lines) {}
  void append(std::string line) { lines_.push_back(std::move(line)); }
  void print(std::string line) {
    print_line(line);
    lines_.push_back(std::move(line));
  }

 private:
  std::vector<std::string>& lines_;
};

std::optional<std::int32_t> to_int32(std::int64_t value) {
  if (!std::in_range<std::int32_t>(value)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> read_int32(const storage::Statement& statement, int column) {
  const auto value = statement.read_int64(column);
  if (!value) return std::nullopt;
  return to_int32(*value);
}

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
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

// The asset hash an image name stands for: the start of its file stem, or of
// the whole text when it has no usable stem.
std::string asset_hash_of(const std::string& text) {
  std::string stem =
      fs::path(text).filename().empty() ? std::string() : fs::path(text).stem().string();
  if (stem.empty() || !storage::is_valid_utf8(stem)) stem = text;
  return first_characters(stem, hash_length);
}

bool exists_now(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

class Analyzer {
 public:
  Analyzer(storage::Connection& connection, std::int64_t article_id, Log& log)
      : connection_(connection), log_(log) {
    sync_.article_id = article_id;
  }

  AssetSync take_sync() { return std::move(sync_); }

  Status prepare(std::string_view project_name, std::span<const std::string> unique_assets_list) {
    QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
    variant_folder_ = build / "assets" / "media";
    std::error_code error;
    fs::create_directories(variant_folder_, error);
    if (error) return fail(io_error_text(error));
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

  Status create_variants(ImageFailures failures, const ImagesMadeSink& images_made) {
    if (jobs_.empty()) {
      log_.append("[asset_analyzer] No missing optimized assets detected. All cached.");
      return {};
    }
    sync_.created_any = true;
    log_.append(fmt::format(
        "[asset_analyzer] Detected {} missing optimized assets. Starting batch resizing.",
        jobs_.size()));
    std::vector<CreationJob> pending = std::move(jobs_);
    if (images_made) {
      std::set<std::pair<fs::path, std::string>> images;
      for (const CreationJob& job : pending) images.emplace(job.original, job.hash);
      images_made_ = {.completed = 0, .total = images.size()};
      image_done_ = [this, &images_made] {
        ++images_made_.completed;
        images_made(images_made_);
      };
      images_made(images_made_);
    }
    // A batch stops at its first failing image; set aside, that image is
    // named and the images stopped behind it run again in a batch of their own.
    while (!pending.empty()) {
      QV_TRY_ASSIGN(pending, run_batch(pending, failures));
    }
    // The rows of an image set aside stay: its earlier variants are still
    // what the published pages show.
    std::erase_if(sync_.obsolete_rows, [&](const AssetSync::Row& row) {
      return std::ranges::any_of(sync_.unprepared,
                                 [&](const auto& set_aside) { return set_aside.hash == row.hash; });
    });
    return {};
  }

 private:
  // One batch for all: originals are decoded while the variants of others are
  // encoded, and the encoders of several originals share the cores. Each
  // original is decoded once, and a file asked twice (a name listed twice) is
  // made once, so that no two encoders write it at once. Answers the jobs
  // stopped by another image's failure.
  Result<std::vector<CreationJob>> run_batch(std::span<const CreationJob> jobs,
                                             ImageFailures failures) {
    std::vector<VariantRequest> requests;
    std::vector<VariantSlot> slots;
    std::map<std::pair<fs::path, std::string>, std::size_t> request_of;
    std::map<std::pair<std::string, std::int32_t>, VariantSlot> slot_of;
    for (const CreationJob& job : jobs) {
      const auto [request, added] =
          request_of.try_emplace({job.original, job.hash}, requests.size());
      if (added) requests.push_back({job.original, job.hash, {}});
      auto& sizes = requests[request->second].size_codes;
      const auto [slot, new_file] =
          slot_of.try_emplace({job.hash, job.size}, VariantSlot{request->second, sizes.size()});
      if (new_file) sizes.push_back(job.size);
      slots.push_back(slot->second);
    }
    const auto batches =
        create_variant_sets(requests, variant_folder_, settings_.format_code,
                            {settings_.large_limit, settings_.medium_limit, settings_.small_limit},
                            nullptr, std::nullopt, image_done_);
    if (failures == ImageFailures::fail_sync) {
      QV_TRY(record_created(jobs, slots, batches));
      return std::vector<CreationJob>{};
    }
    return set_aside_failures(jobs, slots, batches);
  }

  // The text of the request's first failure, as a whole or in a variant.
  static std::optional<std::string> failure_of(const Result<VariantBatch>& batch) {
    if (!batch) return batch.error();
    for (const auto& variant : batch->variants)
      if (!variant) return variant.error();
    return std::nullopt;
  }

  Result<std::vector<CreationJob>> set_aside_failures(
      std::span<const CreationJob> jobs, std::span<const VariantSlot> slots,
      const std::vector<Result<VariantBatch>>& batches) {
    std::vector<CreationJob> stopped;
    std::vector<CreationJob> made;
    std::vector<VariantSlot> made_slots;
    std::set<std::size_t> named;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::size_t request = slots[i].request;
      const auto failure = failure_of(batches[request]);
      if (!failure) {
        made.push_back(jobs[i]);
        made_slots.push_back(slots[i]);
      } else if (*failure == variant_creation_stopped_text) {
        stopped.push_back(jobs[i]);
      } else if (named.insert(request).second) {
        log_.print(fmt::format("[asset_analyzer] Set aside Image={}: {}",
                               jobs[i].original.filename().string(), *failure));
        sync_.unprepared.push_back({jobs[i].hash, *failure});
      }
    }
    // Every job stopped and none failed of its own: running them again would
    // stop them again.
    if (named.empty() && made.empty() && !stopped.empty())
      return fail(std::string(variant_creation_stopped_text));
    QV_TRY(record_created(made, made_slots, batches));
    return stopped;
  }

  // The line for an original that gets no variants; the creator has printed
  // the same words already.
  void note_kept_original(const CreationJob& job, const VariantBatch& batch) {
    log_.append(
        fmt::format("[asset_analyzer] {} {}: no size variants, the original is used as it is",
                    job.hash, batch.kept_reason));
  }

  // The answers in the order of the jobs; the first failure fails the save.
  Status record_created(std::span<const CreationJob> jobs, std::span<const VariantSlot> slots,
                        const std::vector<Result<VariantBatch>>& batches) {
    std::vector<bool> noted(batches.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      QV_TRY_ASSIGN(const VariantBatch& batch, batches[slots[i].request]);
      if (batch.kept_as_original) {
        if (!noted[slots[i].request]) note_kept_original(jobs[i], batch);
        noted[slots[i].request] = true;
        continue;
      }
      if (slots[i].variant >= batch.variants.size()) return fail("Variant was not created");
      QV_TRY_ASSIGN(const CreatedVariant created, batch.variants[slots[i].variant]);
      sync_.created.push_back({jobs[i].hash, created});
    }
    return {};
  }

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

  Status load_dictionary_names(std::span<const std::string> unique_assets_list) {
    std::string hashes = "[";
    for (const std::string& text : unique_assets_list) {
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
      std::string name = original_asset_file_name(*hash, *format);
      dictionary_names_.insert_or_assign(std::move(*hash), std::move(name));
    }
    return {};
  }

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
      delete_record(hash, size);
      if (exists_now(variant_path) && !used_by_another_article(hash, size))
        remove_quietly(variant_path);
      return;
    }

    const bool in_db = record != nullptr;
    const bool on_disk = exists_now(variant_path);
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
  std::unordered_map<std::string, std::vector<VariantRecord>> existing_;
  std::unordered_map<std::string, std::string> dictionary_names_;
  std::vector<CreationJob> jobs_;
  AssetSync sync_;
  // The images of this sync whose variants are finished, and the call that
  // counts one more (empty without a sink).
  records::WorkProgress images_made_;
  std::function<void()> image_done_;
};

// Failures are ignored: a row left behind is replaced or removed by a later run.
void delete_variant_row(storage::Connection& connection, std::int64_t article_id,
                        const std::string& hash, std::int32_t size) {
  auto statement = connection.cached(delete_variant_sql);
  if (!statement) return;
  if (!statement->bind_all(article_id, hash, size)) return;
  (void)statement->run();
}

Status record_variant(storage::Connection& connection, const AssetSync& sync, Log& log,
                      const std::string& hash, const CreatedVariant& created) {
  {
    QV_TRY_ASSIGN(auto insert, connection.cached(insert_hash_sql));
    QV_TRY(insert.bind(1, hash));
    QV_TRY(insert.run());
  }
  std::int64_t asset_id = 0;
  {
    QV_TRY_ASSIGN(auto select, connection.cached(select_hash_id_sql));
    QV_TRY(select.bind(1, hash));
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) return fail("Query returned no rows");
    QV_TRY_ASSIGN(asset_id, select.read_int64(0));
  }
  if (!std::in_range<std::int64_t>(created.file_size))
    return fail(fmt::format("File size {} is out of range", created.file_size));
  const auto file_size = static_cast<std::int64_t>(created.file_size);
  {
    QV_TRY_ASSIGN(auto record, connection.cached(record_variant_sql));
    QV_TRY(record.bind_all(sync.article_id, asset_id, static_cast<std::int64_t>(created.size),
                           static_cast<std::int64_t>(created.width), sync.format_code, file_size,
                           static_cast<std::int64_t>(created.height)));
    QV_TRY(record.run());
  }
  const auto size = static_cast<std::int32_t>(created.size);
  log.print(fmt::format(
      "[asset_analyzer] Created optimized asset: Filename={}, Size={}, Width={}px, FileSize={} "
      "bytes",
      variant_asset_file_name(hash, size), size_name(size),
      static_cast<std::int64_t>(created.width), file_size));
  return {};
}

}  // namespace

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

Status record_asset_sync(storage::Connection& connection, const AssetSync& sync,
                         std::vector<std::string>& logs) {
  Log log(logs);
  for (const auto& [hash, size] : sync.obsolete_rows)
    delete_variant_row(connection, sync.article_id, hash, size);
  for (const auto& [hash, created] : sync.created)
    QV_TRY(record_variant(connection, sync, log, hash, created));
  if (sync.created_any)
    log.append(
        "[asset_analyzer] Batch resizing and metadata DB registration completed successfully.");
  return {};
}

namespace {

// A variant that a row names, with what is needed to make it again.
struct NamedVariant {
  std::int64_t article_id = 0;
  std::string article_title;
  std::string hash;
  std::int32_t size = 0;
  std::int32_t format = 0;
  std::optional<std::int32_t> original_format;
};

Result<std::vector<NamedVariant>> read_named_variants(storage::Connection& connection) {
  QV_TRY_ASSIGN(auto statement, connection.cached(named_variants_sql));
  std::vector<NamedVariant> named;
  while (true) {
    QV_TRY_ASSIGN(const bool has_row, statement.step());
    if (!has_row) break;
    NamedVariant variant;
    QV_TRY_ASSIGN(variant.article_id, statement.read_int64(0));
    QV_TRY_ASSIGN(variant.hash, statement.read_text(1));
    const auto size = read_int32(statement, 2);
    const auto format = read_int32(statement, 3);
    if (!size || !format) continue;
    variant.size = *size;
    variant.format = *format;
    variant.original_format = read_int32(statement, 4);
    QV_TRY_ASSIGN(variant.article_title, statement.read_text(5));
    named.push_back(std::move(variant));
  }
  return named;
}

std::string missing_variant_text(const NamedVariant& variant, std::string_view file,
                                 std::string_view reason) {
  return fmt::format("ERR_VARIANT_MISSING: the image {} of article {} (\"{}\") is missing and {}",
                     file, variant.article_id, variant.article_title, reason);
}

}  // namespace

Status remake_missing_variants(storage::Connection& connection, std::string_view project_name,
                               std::vector<std::string>& logs) {
  Log log(logs);
  QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path variant_folder = build / "assets" / "media";
  const fs::path media_folder = project / "assets" / "media";
  QV_TRY_ASSIGN(const std::vector<NamedVariant> named, read_named_variants(connection));
  std::optional<OptimizationSettings> settings;
  for (const NamedVariant& variant : named) {
    if (!folders::is_single_component(variant.hash)) continue;
    const std::string file = variant_asset_file_name(variant.hash, variant.size);
    if (exists_now(variant_folder / file)) continue;
    if (!variant.original_format)
      return fail(missing_variant_text(variant, file, "its original is not known"));
    const fs::path original =
        media_folder / original_asset_file_name(variant.hash, *variant.original_format);
    if (!exists_now(original))
      return fail(missing_variant_text(variant, file, "its original is gone"));
    if (!settings) settings = read_optimization_settings(project_name);
    std::error_code error;
    fs::create_directories(variant_folder, error);
    if (error) return fail(io_error_text(error));
    auto made = create_image_variant(
        original, variant_folder, variant.hash, variant.size, variant.format,
        {settings->large_limit, settings->medium_limit, settings->small_limit});
    if (!made)
      return fail(missing_variant_text(variant, file,
                                       fmt::format("cannot be made again: {}", made.error())));
    log.print(fmt::format("[asset_analyzer] Made missing variant again: Filename={}, Article={}",
                          file, variant.article_id));
  }
  return {};
}

namespace {

bool same_size(const fs::path& one, const fs::path& other) {
  std::error_code first;
  std::error_code second;
  const auto one_size = fs::file_size(one, first);
  const auto other_size = fs::file_size(other, second);
  return !first && !second && one_size == other_size;
}

// Written beside its final name and renamed into place, so that a deploy
// reading the folder never meets half a file; the temporary name is the one
// the start-up sweep removes after a kill.
Status copy_into_place(const fs::path& source, const fs::path& target) {
  const fs::path temporary =
      target.parent_path() / fmt::format(".{}.{}-0.part", target.filename().string(), ::getpid());
  std::error_code error;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, target, error);
  if (!error) return {};
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return fail(
      fmt::format("Failed to copy {}: {}", source.filename().string(), io_error_text(error)));
}

}  // namespace

Status place_kept_originals(storage::Connection& connection, std::string_view project_name) {
  QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";
  const fs::path variant_folder = build / "assets" / "media";
  QV_TRY_ASSIGN(const AssetUsage usage, read_asset_usage(connection, media_folder));
  if (usage.kept_originals().empty()) return {};
  std::error_code error;
  fs::create_directories(variant_folder, error);
  if (error) return fail(io_error_text(error));
  for (const std::string& hash : usage.kept_originals()) {
    const std::string name = original_asset_file_name(hash, *usage.dictionary_row(hash)->format);
    if (!folders::is_single_component(name)) continue;
    const fs::path original = media_folder / name;
    const fs::path placed = variant_folder / name;
    if (!exists_now(original) || same_size(original, placed)) continue;
    QV_TRY(copy_into_place(original, placed));
  }
  return {};
}

Status fill_missing_variant_heights(storage::Connection& connection,
                                    std::string_view project_name) {
  struct Heightless {
    std::string hash;
    std::int32_t size = 0;
  };
  std::vector<Heightless> rows;
  {
    QV_TRY_ASSIGN(auto statement, connection.prepare(heightless_variants_sql));
    while (true) {
      QV_TRY_ASSIGN(const bool has_row, statement.step());
      if (!has_row) break;
      auto hash = statement.read_text(0);
      const auto size = read_int32(statement, 1);
      if (!hash || !size) continue;
      rows.push_back({std::move(*hash), *size});
    }
  }
  if (rows.empty()) return {};
  QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
  const fs::path variant_folder = build / "assets" / "media";
  QV_TRY_ASSIGN(auto transaction, storage::Transaction::begin(connection));
  for (const Heightless& row : rows) {
    if (!folders::is_single_component(row.hash)) continue;
    // Only the header is read: the file is the one published, so its own
    // dimensions are the ones the page must give it.
    const auto dimensions =
        imaging::read_file_dimensions(variant_folder / variant_asset_file_name(row.hash, row.size));
    if (!dimensions) continue;
    QV_TRY(storage::run_bound(connection, record_height_sql,
                              static_cast<std::int64_t>(dimensions->height), row.size, row.hash));
  }
  return transaction.commit();
}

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
