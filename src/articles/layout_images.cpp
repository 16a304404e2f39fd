/*
 * Writes rows that name images in one transaction with the link and variant rows of those images.
 * Each saver supplies an owner id, the candidate hashes found in its JSON text and a callback
 * holding its own insert; write_naming_images puts the locking, the variant making and the
 * transaction around that callback. The work therefore runs in a fixed order: open, lock, make
 * variants, begin, write, record, commit.
 */
#include "articles/layout_images.hpp"

#include <functional>

#include "media/asset_analyzer.hpp"
#include "media/asset_lookup.hpp"
#include "media/asset_usage.hpp"
#include "media/image_locks.hpp"
#include "storage/block_instances.hpp"
#include "storage/databases.hpp"

namespace quorvane::articles {
namespace {

constexpr std::int64_t site_wide_id = -1;

// The variants of the images `hashes` name that the dictionary knows, made on
// `db` outside any write transaction.
Result<media::AssetSync> prepare_named_images(storage::Connection& db,
                                              std::string_view project_name, std::int64_t owner_id,
                                              const std::vector<std::string>& hashes) {
  std::vector<std::string> files;
  // A hash that the lookup does not resolve is skipped, so text that merely resembles a hash does
  // not make the save fail.
  for (const auto& hash : hashes) {
    if (auto name = media::resolve_asset_file_name(db, hash)) files.push_back(std::move(*name));
  }
  std::vector<std::string> ignored_lines;
  return media::prepare_asset_sync(db, project_name, owner_id, files, files, ignored_lines);
}

}  // namespace

Status write_naming_images(std::string_view project_name, std::int64_t owner_id,
                           const std::vector<std::string>& hashes,
                           const std::function<Status(storage::Connection&)>& write) {
  QV_TRY_ASSIGN(auto db, storage::open_project_db(project_name, storage::IfMissing::fail));
  // Taken before the variants are made and declared ahead of the transaction, so it is destroyed
  // after it: the images stay locked until the transaction has been committed or dropped.
  const auto held = media::shared_image_locks().lock(project_name, hashes);
  QV_TRY_ASSIGN(const media::AssetSync sync,
                prepare_named_images(db, project_name, owner_id, hashes));
  // Immediate makes SQLite take the write lock here, so a wait for another writer happens before
  // `write` has run any statement.
  QV_TRY_ASSIGN(auto transaction,
                storage::Transaction::begin(db, storage::TransactionKind::immediate));
  // A failing callback returns here, before the commit, so neither its rows nor the image rows are
  // kept.
  QV_TRY(write(db));
  std::vector<std::string> ignored_lines;
  QV_TRY(media::record_asset_sync(db, sync, ignored_lines));
  return transaction.commit();
}

Status save_block_settings(std::string_view project_name, std::int64_t block_id,
                           std::int64_t instance_number, std::string_view settings_json) {
  return write_naming_images(
      project_name, site_wide_id, media::hexadecimal_runs(settings_json),
      [&](storage::Connection& db) -> Status {
        QV_TRY_ASSIGN(auto insert,
                      db.cached("INSERT OR REPLACE INTO block_instances (block_id, "
                                "instance_number, settings_json) VALUES (?1, ?2, ?3)"));
        QV_TRY(insert.bind_all(block_id, instance_number, settings_json));
        return insert.run();
      });
}

Result<std::int64_t> register_block_instance(std::string_view project_name, std::int64_t block_id,
                                             std::string_view settings_json) {
  std::int64_t number = 0;
  QV_TRY(write_naming_images(project_name, site_wide_id, media::hexadecimal_runs(settings_json),
                             [&](storage::Connection& db) -> Status {
                               // The number is chosen while the transaction already holds the
                               // write lock, so no other writer can add an instance between
                               // choosing and inserting. It leaves the callback through the
                               // captured variable and is answered only after the commit
                               // succeeded.
                               QV_TRY_ASSIGN(number, storage::insert_next_block_instance(
                                                         db, block_id, settings_json));
                               return {};
                             }));
  return number;
}

Status save_article_layout(std::string_view project_name, std::int64_t article_id,
                           std::string_view layouts_json) {
  return write_naming_images(
      project_name, article_id, media::hexadecimal_runs(layouts_json),
      [&](storage::Connection& db) -> Status {
        QV_TRY_ASSIGN(auto insert, db.cached("INSERT OR REPLACE INTO article_layouts (article_id, "
                                             "layouts_json) VALUES (?1, ?2)"));
        QV_TRY(insert.bind_all(article_id, layouts_json));
        return insert.run();
      });
}

}  // namespace quorvane::articles
