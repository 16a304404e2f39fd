/*
 * Removes an article's term links and then its row through one small helper, both on the same
 * connection and inside one transaction. The commit is the last step, so a failure in either
 * delete returns before it is reached.
 */
#include "articles/article_delete.hpp"

#include "storage/databases.hpp"
#include "support/error_texts.hpp"

namespace quorvane::articles {
namespace {

// The statement must take the article id as its single parameter, ?1.
Status delete_where(storage::Connection& db, std::string_view sql, std::int64_t article_id) {
  QV_TRY_ASSIGN(auto remove, db.prepare(sql));
  QV_TRY(remove.bind(1, article_id));
  return remove.run();
}

}  // namespace

Status delete_article(std::string_view project_name, std::int64_t article_id) {
  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return fail(db_connection_error_text(db.error()));
  // One transaction: an article never loses its terms while keeping its row.
  QV_TRY_ASSIGN(auto transaction, storage::Transaction::begin(*db));
  QV_TRY(delete_where(*db, "DELETE FROM article_terms WHERE article_id = ?1", article_id));
  QV_TRY(delete_where(*db, "DELETE FROM articles WHERE id = ?1", article_id));
  return transaction.commit();
}

}  // namespace quorvane::articles
