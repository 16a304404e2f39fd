#pragma once
// Keeping the size variants of the images one article uses (or the site-wide
// layout, article id -1) in step with the project's optimisation settings: the
// article's project_assets rows and the variant files of the build folder are
// compared with what the settings require, rows and files that no longer fit
// are removed, and the missing variants are created and recorded.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::media {

// Runs on the caller's connection inside the caller's transaction and neither
// begins nor ends one: the caller commits after a success and rolls back after
// a failure. The settings are read on a short-lived connection of its own.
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

}  // namespace quorvane::media
