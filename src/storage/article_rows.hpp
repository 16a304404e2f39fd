#pragma once
// The article row, as both the article save and the project creation write it.

#include <cstdint>

#include "records/article.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

// Writes all 16 columns of the row of `article.id` (INSERT OR REPLACE: an
// existing row is replaced whole): the date as the Unix seconds of its day (0
// when it is not "%Y-%m-%d"), `modified_date` as given, and the thumbnail as the
// hash its source names (NULL when it names none), whatever `no_thumbnail`
// says. Fails with the database's text. Runs inside the caller's transaction.
Status write_article_row(Connection& db, const records::Article& article,
                         std::int64_t modified_date);

}  // namespace quorvane::storage
