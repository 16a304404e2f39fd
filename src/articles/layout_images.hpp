#pragma once
// Rows that name images outside an article's body: a block's settings and an
// article's own layout. Their images are published like any other, so such a
// row is written together with the size variants of the images it names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/asset_analyzer.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::articles {

// The variants of the images `hashes` name that the dictionary knows, linked
// to `owner_id` (an article, -1 for the whole site), made on `db` outside any
// write transaction; fails like media::prepare_asset_sync.
Result<media::AssetSync> prepare_named_images(storage::Connection& db,
                                              std::string_view project_name, std::int64_t owner_id,
                                              const std::vector<std::string>& hashes);

// Writes the settings of instance `instance_number` of block type number
// `block_id` and links the images they name to the site with their variants.
// On failure nothing of the call stays in the database and the failure's text
// is answered.
Status save_block_settings(std::string_view project_name, std::int64_t block_id,
                           std::int64_t instance_number, std::string_view settings_json);

// Writes the layout text of article `article_id` and links the images it
// names to the article with their variants; fails like save_block_settings.
Status save_article_layout(std::string_view project_name, std::int64_t article_id,
                           std::string_view layouts_json);

}  // namespace quorvane::articles
