#pragma once
// Deleting an article: its term links and its row, in one transaction. Its
// layout row, image links, block instances, terms and media files stay.

#include <cstdint>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::articles {

// Deleting an id that has no row changes nothing and succeeds. Fails with
// "Database connection error: {}" when the project database cannot be opened,
// or with the database's text, in which case nothing is deleted.
Status delete_article(std::string_view project_name, std::int64_t article_id);

}  // namespace quorvane::articles
