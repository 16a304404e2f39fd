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

// How many articles `list_articles` pages through for this type and status
// (the request's limit and offset are not read): one COUNT over the
// pagination index. Fails with the database's text when it cannot be read and
// with the opener's when the project database is missing.
Result<std::int64_t> count_articles(std::string_view project_name, const PageRequest& request);

// The title and slug of every published article but the posts (the home page,
// the fixed pages, templates and any other type), in id order, each as the
// stored values: the pages the layout previews list. Fails with the database's
// text and with the opener's when the project database is missing.
Result<json::Value> list_published_pages(std::string_view project_name);

}  // namespace quorvane::articles
