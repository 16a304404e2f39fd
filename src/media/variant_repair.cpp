// Repairs of the variants that rows already name: files made again from
// their originals, and heights read from the files.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/decode.hpp"
#include "media/analyzer_support.hpp"
#include "media/asset_analyzer.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "media/settings_reader.hpp"
#include "media/variant_creator.hpp"
#include "media/variant_file.hpp"
#include "platform/folders/folders.hpp"
#include "storage/connection.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::media {
namespace {

namespace fs = std::filesystem;
using detail::exists_now;
using detail::Log;
using detail::read_int32;

// The columns are read by position in read_named_variants, so their order here must match it. The
// LEFT JOIN keeps a row whose article is gone, and COALESCE then gives it an empty title, so its
// file is still checked. The first target_format is the variant's own, the second that of the
// original.
constexpr std::string_view named_variants_sql =
    "SELECT p.article_id, d.asset_hash, p.size, p.target_format, d.target_format, "
    "COALESCE(a.title, '') FROM project_assets p INNER JOIN assets_dictionary d "
    "ON p.asset_id = d.id LEFT JOIN articles a ON a.id = p.article_id "
    "ORDER BY p.article_id, d.asset_hash, p.size";
// Several articles can use one asset at the same size; DISTINCT makes that one file to read, as
// record_height_sql fills all their rows together.
constexpr std::string_view heightless_variants_sql =
    "SELECT DISTINCT d.asset_hash, p.size FROM project_assets p INNER JOIN assets_dictionary d "
    "ON p.asset_id = d.id WHERE p.target_height IS NULL";
// The NULL test keeps a height already recorded from being overwritten.
constexpr std::string_view record_height_sql =
    "UPDATE project_assets SET target_height = ?1 WHERE target_height IS NULL AND size = ?2 AND "
    "asset_id = (SELECT id FROM assets_dictionary WHERE asset_hash = ?3)";

// A variant that a row names, with what is needed to make it again.
struct NamedVariant {
  std::int64_t article_id = 0;
  std::string article_title;
  std::string hash;
  std::int32_t size = 0;
  std::int32_t format = 0;
  // Empty when the column cannot be read; that matters only once the file has to be made again.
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
    // A row without a readable size or format is passed over, while a failed step or text read
    // ends the whole listing with its error.
    if (!size || !format) continue;
    variant.size = *size;
    variant.format = *format;
    variant.original_format = read_int32(statement, 4);
    QV_TRY_ASSIGN(variant.article_title, statement.read_text(5));
    named.push_back(std::move(variant));
  }
  return named;
}

// The reason completes the sentence after "and", so it must start with a verb or a subject of its
// own.
std::string missing_variant_text(const NamedVariant& variant, std::string_view file,
                                 std::string_view reason) {
  return fmt::format("ERR_VARIANT_MISSING: the image {} of article {} (\"{}\") is missing and {}",
                     file, variant.article_id, variant.article_title, reason);
}

}  // namespace

// Stops at the first variant that cannot be made again and returns its error; files made before it
// stay in place, so a later call finds them and goes on from there.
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
    // The hash becomes part of a file name, so one that is not a single path component is never
    // joined to a folder.
    if (!folders::is_single_component(variant.hash)) continue;
    const std::string file = variant_asset_file_name(variant.hash, variant.size);
    // Rows of different articles can name the same file: if articles 3 and 8 both use one hash at
    // one size, the row of article 3 has it made and that of article 8 finds it here, so the log
    // names article 3 alone.
    if (is_whole_variant_file(variant_folder / file)) continue;
    // Tested only after the file check, so an unknown original format is no error while the
    // variant itself is there.
    if (!variant.original_format)
      return fail(missing_variant_text(variant, file, "its original is not known"));
    const fs::path original =
        media_folder / original_asset_file_name(variant.hash, *variant.original_format);
    if (!exists_now(original))
      return fail(missing_variant_text(variant, file, "its original is gone"));
    // Read at the first variant to be made and kept for the rest; a run that finds every file
    // reads no settings.
    if (!settings) settings = read_optimization_settings(project_name);
    QV_TRY(create_folders_durably(variant_folder));
    // Size and format come from the row, but the limits are those of the settings as they are now.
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

// Rows are collected first, then their heights are written in one transaction, which is committed
// only if no update fails.
Status fill_missing_variant_heights(storage::Connection& connection,
                                    std::string_view project_name) {
  struct Heightless {
    std::string hash;
    std::int32_t size = 0;
  };
  std::vector<Heightless> rows;
  {
    // The block ends the statement's life before the transaction begins, so that no SELECT is
    // still open on the table being updated.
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
    // The height stays NULL, so the next call selects this row and tries its file again.
    if (!dimensions) continue;
    // The values follow the order of the placeholders: ?1 the height, ?2 the size, ?3 the hash.
    QV_TRY(storage::run_bound(connection, record_height_sql,
                              static_cast<std::int64_t>(dimensions->height), row.size, row.hash));
  }
  return transaction.commit();
}

}  // namespace quorvane::media
