#pragma once
// One page of a project's articles, newest first, with their taxonomy terms
// and the local path of their thumbnail image.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::articles {

struct PageRequest {
  std::int64_t article_type = 1;       // 2 lists the home page (0) with the fixed pages
  std::optional<std::int32_t> status;  // none: every status
  std::int64_t limit = 0;              // the database's rules: negative is no limit
  std::int64_t offset = 0;             // negative counts as zero
};

// An array of article maps (keys in byte order), ordered by date and then id,
// both descending. Fails with the database's text when the page cannot be read
// (a row with a NULL title or date, for example) or the terms' statement
// cannot be prepared, and with the folder resolver's text; thumbnails that
// cannot be found only leave `thumbnail_path` out.
Result<json::Value> list_articles(std::string_view project_name, const PageRequest& request);

}  // namespace quorvane::articles
