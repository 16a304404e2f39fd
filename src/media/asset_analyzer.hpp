#pragma once
// Keeping the size variants of the images one article uses (or the site-wide
// layout, article id -1) in step with the project's optimisation settings: the
// article's project_assets rows and the variant files of the build folder are
// compared with what the settings require, rows and files that no longer fit
// are removed, and the missing variants are created and recorded.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/variant_creator.hpp"
#include "records/results.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::media {

// What one analysis decided and made, to be recorded in the project database:
// the variant rows that no longer fit and the variants created.
struct AssetSync {
  struct Row {
    std::string hash;
    std::int32_t size = 0;
  };
  struct Created {
    std::string hash;
    CreatedVariant variant;
  };
  // An image whose variants could not be made, set aside by the sync.
  struct Unprepared {
    std::string hash;
    std::string reason;  // the variant creator's text
  };
  std::int64_t article_id = 0;
  std::int32_t format_code = 0;
  std::vector<Row> obsolete_rows;
  std::vector<Created> created;
  std::vector<Unprepared> unprepared;
  bool created_any = false;  // some variant was due, so a batch ran
};

// What a sync does when an image's variants cannot be made (a damaged
// original): fail as a whole, or set that image aside, record the others and
// name it in `AssetSync::unprepared`.
enum class ImageFailures : std::uint8_t { fail_sync, set_aside };

// How many of the images that needed variants are finished: first 0 of them,
// then once more after each image, from whichever thread finished it, never
// twice at once. Not called when every variant was there already.
using ImagesMadeSink = std::function<void(const records::WorkProgress&)>;

// The reading and pixel half of a sync: reads the article's variant rows and
// the dictionary on `connection` (outside any write transaction: encoding
// takes seconds, and nobody may wait that long for the database), removes
// variant files that no longer fit and creates the missing ones. Writes no
// row. Fails like analyze_assets_for_sync; with ImageFailures::set_aside an
// image whose variants fail is named in the answer instead, its rows left as
// they were, and the other images go on.
Result<AssetSync> prepare_asset_sync(storage::Connection& connection, std::string_view project_name,
                                     std::int64_t article_id,
                                     std::span<const std::string> unique_assets_list,
                                     std::span<const std::string> body_images,
                                     std::vector<std::string>& logs,
                                     ImageFailures failures = ImageFailures::fail_sync,
                                     const ImagesMadeSink& images_made = {});

// The row half: drops the obsolete rows and records the created variants on
// `connection`, inside the caller's transaction. Fails with the database's text.
Status record_asset_sync(storage::Connection& connection, const AssetSync& sync,
                         std::vector<std::string>& logs);

// Both halves on one connection. Runs on the caller's connection inside the
// caller's transaction and neither begins nor ends one: the caller commits after a success and
// rolls back after a failure. The settings are read on a short-lived connection of its own.
//
// `unique_assets_list` names the images (original file names, or texts whose
// stem starts with the asset hash), analysed in order; `body_images` is only
// logged. Every decision is appended to `logs`; most lines are also written to
// standard output. Lines appended before a failure stay in `logs`.
//
// Fails with the text of the folder resolver, of the file system (the variant
// folder cannot be created), of the database (the article's rows or the
// dictionary cannot be read, a variant cannot be recorded), "Failed to get blog
// dir: {}", or the variant creator's text (a damaged original). Variant files
// written or deleted before a failure stay so; a later run repairs them. GIF,
// SVG and AVIF originals get no variants: a line says so and the call goes on.
Status analyze_assets_for_sync(storage::Connection& connection, std::string_view project_name,
                               std::int64_t article_id,
                               std::span<const std::string> unique_assets_list,
                               std::span<const std::string> body_images,
                               std::vector<std::string>& logs);

// Makes again, from its original, every variant file that a project_assets row
// names but that the build media folder lacks or holds only in part (a save
// killed before the first publish of its image, a file deleted by hand, an
// empty file a power cut left; is_whole_variant_file), so that no published page
// points at an image that is not there. One line per variant made is appended
// to `logs`. Fails with "ERR_VARIANT_MISSING: ..." naming the article and the
// file when the original is gone or cannot be made into the variant, or with
// the folder resolver's or the database's text; variants made before a failure
// stay.
Status remake_missing_variants(storage::Connection& connection, std::string_view project_name,
                               std::vector<std::string>& logs);

// Copies every used original that is published as it is (GIF, SVG, AVIF, too
// large for variants; media::AssetUsage) into the build media folder under its
// own name, where the published site and the R2 upload read it. A copy whose
// size matches is left. Fails with the folder resolver's, the database's or the
// file system's text; copies made before a failure stay.
Status place_kept_originals(storage::Connection& connection, std::string_view project_name);

// Gives every project_assets row without a height (rows written before the
// height was kept) the height read from its variant file's header, so that the
// published images are sized without making them again. A row whose file is
// absent or unreadable keeps its null height (and is tried again at the next
// call) while the others are filled; a filled row is never read again. Fails
// with the folder resolver's or the database's text, and then writes nothing.
Status fill_missing_variant_heights(storage::Connection& connection, std::string_view project_name);

}  // namespace quorvane::media
