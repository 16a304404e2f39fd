#pragma once
// Reading one article back for the editor: its row with its layout row and
// terms, and the stored image files it and the site-wide layout use.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/results.hpp"
#include "support/result.hpp"

namespace quorvane::articles {

// The original files of the images the pages of `article_id` use (-1: the
// site-wide ones), references first and then variant rows, one per asset;
// nothing checks that the files exist. An asset without a format code is left
// out.
Result<std::vector<records::ResolvedAssetFile>> resolve_article_assets(
    std::string_view project_name, std::int64_t article_id);

// The details answer, written with its fields in this order.
struct ArticleDetailsWithAssets {
  json::Object article;  // the article's columns, its layout columns and "taxonomies"
  std::vector<records::ResolvedAssetFile> assets;  // its own files, then the site-wide ones
};

std::string to_json(const ArticleDetailsWithAssets& details);

// `article_type` 1 finds only posts, any other value the home page and the
// fixed pages; no such article fails with "Article not found".
Result<ArticleDetailsWithAssets> article_details(std::string_view project_name,
                                                 std::int64_t article_id,
                                                 std::int64_t article_type);

}  // namespace quorvane::articles
