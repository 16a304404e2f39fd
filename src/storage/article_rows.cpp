/*
 * Turns an article into the one statement that stores its row, deriving the date and the thumbnail
 * hash on the way and passing the other fields as they are.
 */
#include "storage/article_rows.hpp"

#include <optional>
#include <string>

#include "storage/article_values.hpp"

namespace quorvane::storage {

Status write_article_row(Connection& db, const records::Article& article,
                         std::int64_t modified_date) {
  std::optional<std::string> thumbnail;
  if (article.thumbnail_source) thumbnail = thumbnail_hash(*article.thumbnail_source);
  // The arguments stand in the order of the column list, ?1 for id through ?16 for direct_html, so
  // a new column needs its name, placeholder and argument at the same position.
  return run_bound(
      db,
      "INSERT OR REPLACE INTO articles (id, slug, title, content, date, modified_date, "
      "excerpt, status, use_custom_layout, exclude_from_recent, noindex, thumbnail_source, "
      "no_thumbnail, article_type, is_direct_html, direct_html) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      article.id, article.slug, article.title, article.content,
      calendar_date_to_unix_seconds(article.date).value_or(0), modified_date, article.excerpt,
      article.status, article.use_custom_layout, article.exclude_from_recent, article.noindex,
      thumbnail, article.no_thumbnail, article.article_type, article.is_direct_html,
      article.direct_html);
}

}  // namespace quorvane::storage
