#pragma once
// Read-only views of a project's media: a page of the library, the images no
// page links, and the images one article links with whether their originals
// are present.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::media_tools {

struct MediaPageRequest {
  std::int64_t limit = 10;
  std::int64_t offset = 0;
  std::optional<std::string> sort_by;  // exactly "name" sorts by original_filename
  std::optional<std::string> order;    // exactly "asc" sorts ascending
  std::optional<std::string> search;   // trimmed; LIKE %search% on original_filename
};

// One page of the dictionary rows that carry a format code. Fails with the
// project database's text ("Database file not found at: …"), the database's
// text or the folder's text; unreadable rows are left out.
Result<std::vector<records::MediaAssetItem>> list_media_page(std::string_view project_name,
                                                             const MediaPageRequest& request);

// The dictionary rows with a format code that no page uses and no
// project_assets row links (media::AssetUsage). Fails with the database's text
// when the pages cannot all be read.
Result<std::vector<records::UnusedMediaItem>> list_unused_media(std::string_view project_name);

struct ArticleAssetStatus {
  std::string asset_hash;
  bool is_optimized_cached = false;
};
std::string to_json(const ArticleAssetStatus& status);

// The distinct images `article_id`'s pages use (its references and variant
// rows; -1 for the site-wide ones), with whether each original exists in the
// project media folder.
Result<std::vector<ArticleAssetStatus>> article_asset_statuses(std::string_view project_name,
                                                               std::int64_t article_id);

}  // namespace quorvane::media_tools
