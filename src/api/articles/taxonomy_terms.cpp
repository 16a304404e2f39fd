// Taxonomy terms of a project: add, delete, count and clean up. Each statement
// commits by itself; a term's article links go with it by the schema's cascade.

#include <fmt/format.h>

#include "api/articles/commands.hpp"
#include "storage/databases.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::api::articles {
namespace {

constexpr std::string_view empty_term_name_error = "ERR_EMPTY_TERM_NAME";

// Lets add_taxonomy_term tell a duplicate from a missing taxonomy after an insert that changed
// nothing. The inner join yields no row when either the taxonomy or the term is absent.
Result<bool> term_exists(storage::Connection& db, std::string_view taxonomy_key,
                         std::string_view term_name) {
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT 1 FROM terms t INNER JOIN taxonomies tx ON "
                                        "t.taxonomy_id = tx.id WHERE tx.key = ?1 AND t.name = "
                                        "?2"));
  QV_TRY(select.bind_all(taxonomy_key, term_name));
  // Whether a row came is the whole answer, so the selected 1 is not read.
  return select.step();
}

}  // namespace

Result<void> add_taxonomy_term(CommandContext&, std::string name, std::string taxonomy_id,
                               std::string term_name) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(name, storage::IfMissing::fail));
  // The trimmed text is used for the check, the insert and the later lookup, so "  News " is
  // stored as "News". A name of blanks alone is refused before anything is written.
  auto trimmed = storage::trim_unicode_whitespace(term_name);
  if (trimmed.empty()) return fail(std::string(empty_term_name_error));

  // A failure to create the taxonomy is not the answer by itself: the term's
  // insert below shows whether the taxonomy is there.
  Status taxonomy_created = [&]() -> Status {
    // QV_TRY returns from the function around it. Inside the lambda that only fills
    // taxonomy_created, so a failure here does not end the command.
    QV_TRY_ASSIGN(auto insert,
                  db.prepare("INSERT OR IGNORE INTO taxonomies (key, label) VALUES (?1, ?2)"));
    // A new taxonomy gets its key as its label too. When the key conflicts with a stored one, OR
    // IGNORE leaves that row and its label untouched.
    QV_TRY(insert.bind_all(taxonomy_id, taxonomy_id));
    return insert.run();
  }();

  // One statement finds the taxonomy's id, tests for a duplicate and inserts. For "News" under an
  // existing key, the first call selects the taxonomy's row and inserts the term; the second finds
  // the term, selects nothing and inserts nothing.
  QV_TRY_ASSIGN(auto insert,
                db.prepare("INSERT INTO terms (taxonomy_id, name) SELECT id, ?2 FROM taxonomies "
                           "WHERE key = ?1 AND NOT EXISTS (SELECT 1 FROM terms WHERE taxonomy_id "
                           "= taxonomies.id AND name = ?2)"));
  QV_TRY(insert.bind_all(taxonomy_id, trimmed));
  QV_TRY(insert.run());
  // The count belongs to the latest insert, so it has to be read before another writing statement
  // runs on this connection.
  if (db.changes() > 0) return {};

  // Nothing inserted: fine when the term was there already, a failure when
  // the taxonomy (and so the term) is missing.
  QV_TRY_ASSIGN(bool exists, term_exists(db, taxonomy_id, trimmed));
  if (exists) return {};
  // The error kept from creating the taxonomy says why it is missing, so it goes before the
  // general text below.
  if (!taxonomy_created) return fail(taxonomy_created.error());
  return fail(fmt::format("Term '{}' could not be added to taxonomy '{}'", trimmed, taxonomy_id));
}

Result<void> delete_taxonomy_term(CommandContext&, std::string name, std::string taxonomy_id,
                                  std::string term_name) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(name, storage::IfMissing::fail));
  // With an unknown key the subquery gives NULL, and a comparison with NULL matches no row: the
  // command succeeds and deletes nothing.
  QV_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM terms WHERE taxonomy_id = (SELECT id FROM "
                                        "taxonomies WHERE key = ?1) AND name = ?2"));
  // The name is bound as given, without trimming, so it has to be the stored text.
  QV_TRY(remove.bind_all(taxonomy_id, term_name));
  return remove.run();
}

Result<json::Value> get_taxonomy_terms_usage_api(CommandContext&, std::string project_name,
                                                 std::string taxonomy_id) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  // The left join keeps terms without articles, and COUNT(at.article_id) skips the NULL it gives
  // them, so they show 0. COUNT(*) would count that joined row and show 1.
  QV_TRY_ASSIGN(auto select, db.prepare("SELECT t.id, t.name, COUNT(at.article_id)\n"
                                        "    FROM terms t\n"
                                        "    INNER JOIN taxonomies tx ON t.taxonomy_id = tx.id\n"
                                        "    LEFT JOIN article_terms at ON t.id = at.term_id\n"
                                        "    WHERE tx.key = ?1\n"
                                        "    GROUP BY t.id"));
  QV_TRY(select.bind(1, taxonomy_id));
  json::Array usage;
  for (;;) {
    QV_TRY_ASSIGN(const bool has_row, select.step());
    if (!has_row) break;
    auto id = select.read_int64(0);
    auto term = select.read_text(1);
    auto count = select.read_int64(2);
    // The test asks whether each read gave a value, not what the value is, so a count of 0 stays
    // in the list.
    if (!id || !term || !count) continue;
    usage.emplace_back(json::Object{{"count", *count}, {"id", *id}, {"name", std::move(*term)}});
  }
  return json::Value(std::move(usage));
}

Result<void> cleanup_selected_taxonomy_terms_api(CommandContext&, std::string project_name,
                                                 std::vector<std::int64_t> term_ids) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  // Stands after the opening, so a project whose database cannot be opened fails even with an
  // empty list.
  if (term_ids.empty()) return {};
  json::Array ids(term_ids.begin(), term_ids.end());
  QV_TRY_ASSIGN(auto remove,
                db.prepare("DELETE FROM terms WHERE id IN (SELECT value FROM json_each(?1))"));
  // The ids travel as one JSON text, for example [3,7], which json_each turns back into rows. The
  // statement thus stays the same for any number of ids and needs no placeholder for each.
  QV_TRY(remove.bind(1, json::write(json::Value(std::move(ids)))));
  return remove.run();
}

}  // namespace quorvane::api::articles
