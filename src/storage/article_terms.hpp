#pragma once
// An article's term links, as creating a project and saving an article write them.

#include <cstdint>

#include "records/article.hpp"
#include "storage/connection.hpp"

namespace quorvane::storage {

// Replaces the term links of `article_id` whole with `taxonomies`: missing
// taxonomies and terms are created, names are trimmed of Unicode white space
// and empty names skipped. Runs on `db` inside the caller's transaction; the
// first failing statement's text is the answer.
Status replace_article_terms(Connection& db, std::int64_t article_id,
                             const std::optional<records::Taxonomies>& taxonomies);

}  // namespace quorvane::storage
