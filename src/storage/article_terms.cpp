/*
 * Rewrites an article's term links by deleting them all and inserting the wanted ones again, so
 * dropped links need no comparison with the old state. Within a key the statements run in a fixed
 * order, taxonomy, term, link, because each looks up the rows that the one before made sure of.
 */
#include "storage/article_terms.hpp"

#include "storage/unicode_text.hpp"

namespace quorvane::storage {
namespace {

constexpr std::string_view delete_links_sql = "DELETE FROM article_terms WHERE article_id = ?1";
constexpr std::string_view insert_taxonomy_sql =
    "INSERT OR IGNORE INTO taxonomies (key, label) VALUES (?1, ?2)";
// The SELECT yields a row when the taxonomy lacks the name and none otherwise, so a repeated name
// adds no second term.
constexpr std::string_view insert_term_sql =
    "INSERT INTO terms (taxonomy_id, name) SELECT id, ?2 FROM taxonomies WHERE key = ?1 AND NOT "
    "EXISTS (SELECT 1 FROM terms WHERE taxonomy_id = taxonomies.id AND name = ?2)";
constexpr std::string_view insert_link_sql =
    "INSERT OR REPLACE INTO article_terms (article_id, taxonomy_id, term_id) VALUES (?1, (SELECT "
    "id FROM taxonomies WHERE key = ?2), (SELECT id FROM terms WHERE taxonomy_id = (SELECT id FROM "
    "taxonomies WHERE key = ?2) AND name = ?3))";

}  // namespace

Status replace_article_terms(Connection& db, std::int64_t article_id,
                             const std::optional<records::Taxonomies>& taxonomies) {
  QV_TRY(run_bound(db, delete_links_sql, article_id));
  // Comes after the delete, so an article without taxonomies ends up with no links.
  if (!taxonomies) return {};
  for (const auto& [key, names] : *taxonomies) {
    QV_TRY(run_bound(db, insert_taxonomy_sql, key, key));
    for (const auto& raw_name : names) {
      const std::string_view name = trim_unicode_whitespace(raw_name);
      if (name.empty()) continue;
      QV_TRY(run_bound(db, insert_term_sql, key, name));
      QV_TRY(run_bound(db, insert_link_sql, article_id, key, name));
    }
  }
  return {};
}

}  // namespace quorvane::storage
