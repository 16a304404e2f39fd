#pragma once
// Rows that name images outside an article's body: a block's settings and an
// article's own layout. Their images are published like any other, so such a
// row is written together with the size variants of the images it names.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::articles {

// Writes a row through `write` in one transaction with the variant rows of the
// images `hashes` name that the dictionary knows, linked to `owner_id` (an
// article, -1 for the whole site). The variants are made before the
// transaction opens, so that it holds only the row writes, and under the
// images' locks until the commit, so that another save of one of them finds
// both or neither. On failure nothing of the call stays in the database.
Status write_naming_images(std::string_view project_name, std::int64_t owner_id,
                           const std::vector<std::string>& hashes,
                           const std::function<Status(storage::Connection&)>& write);

// Writes the settings of instance `instance_number` of block type number
// `block_id` and links the images they name to the site with their variants.
// On failure nothing of the call stays in the database and the failure's text
// is answered.
Status save_block_settings(std::string_view project_name, std::int64_t block_id,
                           std::int64_t instance_number, std::string_view settings_json);

// Stores a new instance of block type number `block_id` with `settings_json`
// (storage::insert_next_block_instance) and links the images they name to
// the site with their variants, as save_block_settings does; answers the
// instance's number. Fails like save_block_settings.
Result<std::int64_t> register_block_instance(std::string_view project_name, std::int64_t block_id,
                                             std::string_view settings_json);

// Writes the layout text of article `article_id` and links the images it
// names to the article with their variants; fails like save_block_settings.
Status save_article_layout(std::string_view project_name, std::int64_t article_id,
                           std::string_view layouts_json);

}  // namespace quorvane::articles
