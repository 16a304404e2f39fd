#include "articles/article_save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "articles/text_cuts.hpp"
#include "json/value.hpp"
#include "media/asset_analyzer.hpp"
#include "media/asset_lookup.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "media/image_locks.hpp"
#include "storage/article_rows.hpp"
#include "storage/article_terms.hpp"
#include "storage/article_values.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/unix_time.hpp"

namespace quorvane::articles {
namespace {

constexpr std::string_view tag = "[save_article_and_assets_api] ";
constexpr std::int64_t site_wide_id = -1;
constexpr std::size_t hash_length = 16;

// The image files the article uses, as found in the asset dictionary.
struct ArticleImages {
  std::vector<std::string> body_images;
  std::vector<std::string> unique_assets;
  std::vector<std::string> kept_hashes;
};

bool stores_terms(const records::Article& article) {
  return article.id != site_wide_id && (article.article_type == 1 || article.article_type == 3);
}

std::optional<std::string> resolve_thumbnail(storage::Connection& lookup,
                                             const records::Article& article, ProgressLog& log) {
  if (!article.thumbnail_source || article.no_thumbnail) return std::nullopt;
  const auto hash = storage::thumbnail_hash(*article.thumbnail_source);
  if (!hash) return std::nullopt;
  auto name = media::resolve_asset_file_name(lookup, *hash);
  if (!name) return std::nullopt;
  log.log(fmt::format("{}Resolved thumbnail filename '{}' for hash '{}'.", tag, *name, *hash));
  return std::move(*name);
}

// The hash a stored name stands for: the start of its stem, or of the whole
// name when the stem is empty or not text.
std::string kept_hash_of(std::string_view name) {
  std::string_view stem = file_name_stem(name);
  if (stem.empty() || !is_valid_utf8(stem)) stem = name;
  return std::string(first_characters(stem, hash_length));
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// The article's own background fields, not the layout's.
std::string background_json(const records::Article& article) {
  return json::write(
      json::Value(json::Object{{"bg_attachment", text_or_null(article.bg_attachment)},
                               {"bg_image", text_or_null(article.bg_image)},
                               {"bg_repeat", text_or_null(article.bg_repeat)},
                               {"bg_size", text_or_null(article.bg_size)}}));
}

std::string layout_text(const records::LayoutConfig& layout) {
  std::string text;
  records::write_layout_config_json(layout, text);
  return text;
}

// The texts of the layout row the article has after the save: the one it
// writes, else the one it leaves stored. The images they name (blocks, header
// images, background) are on the article's pages as much as its body's.
std::string layout_row_texts(storage::Connection& lookup, const records::Article& article) {
  if (article.layout) return layout_text(*article.layout) + background_json(article);
  auto select = lookup.prepare(
      "SELECT layouts_json, background_json FROM article_layouts WHERE article_id = ?1");
  if (!select || !select->bind(1, article.id) || !select->step().value_or(false)) return {};
  std::string texts;
  for (int column = 0; column < 2; ++column)
    if (auto text = select->read_optional_text(column); text && *text) texts += **text;
  return texts;
}

ArticleImages resolve_images(storage::Connection& lookup, const records::Article& article,
                             ProgressLog& log) {
  ArticleImages images;
  const auto hashes = media::extract_data_hashes(article.content);
  log.log(fmt::format("{}Extracted {} image hashes from HTML content.", tag, hashes.size()));
  for (const auto& hash : hashes) {
    auto name = media::resolve_asset_file_name(lookup, hash);
    if (!name) {
      log.log(fmt::format("{}Failed to resolve filename for hash '{}' in database.", tag, hash));
      continue;
    }
    log.log(fmt::format("{}Resolved filename '{}' for hash '{}'.", tag, *name, hash));
    images.body_images.push_back(std::move(*name));
  }
  std::vector<std::string> candidates = images.body_images;
  if (auto thumbnail = resolve_thumbnail(lookup, article, log)) {
    candidates.push_back(std::move(*thumbnail));
  }
  for (const auto& hash : media::hexadecimal_runs(layout_row_texts(lookup, article))) {
    if (auto name = media::resolve_asset_file_name(lookup, hash))
      candidates.push_back(std::move(*name));
  }
  for (const auto& candidate : candidates) {
    const std::string name(storage::trim_unicode_whitespace(candidate));
    if (name.empty()) continue;
    if (std::ranges::find(images.unique_assets, name) != images.unique_assets.end()) continue;
    images.kept_hashes.push_back(kept_hash_of(name));
    images.unique_assets.push_back(name);
  }
  return images;
}

// The article's term links are replaced whole; taxonomies and terms that are
// missing are created, and none is ever deleted here.
Status write_terms(storage::Connection& db, const records::Article& article) {
  return storage::replace_article_terms(db, article.id, article.taxonomies);
}

Status write_layout_row(storage::Connection& db, const records::Article& article,
                        const records::LayoutConfig& layout) {
  return storage::run_bound(
      db,
      "INSERT OR REPLACE INTO article_layouts (article_id, layouts_json, background_json, "
      "custom_theme) VALUES (?1, ?2, ?3, ?4)",
      article.id, layout_text(layout), background_json(article), article.custom_theme);
}

// A block's settings as the save writes them. Block instances belong to the
// site, whichever page's layout placed them.
struct BlockInstanceRow {
  std::int64_t block_id = 0;
  std::int64_t instance_number = 0;
  std::string settings_json;
};

// The instances the layout's blocks name. Block types live in
// global_assets.db; a type it does not know skips the block without a
// message. Fails when the store cannot be opened.
Result<std::vector<BlockInstanceRow>> block_instance_rows(const records::LayoutConfig& layout) {
  QV_TRY_ASSIGN(auto global_path, storage::global_db_path());
  QV_TRY_ASSIGN(auto global, storage::Connection::open(global_path));
  std::vector<BlockInstanceRow> rows;
  for (const auto& block : layout.blocks) {
    // An id without a hyphen names no instance.
    if (block.id.find('-') == std::string::npos) continue;
    const auto name = storage::split_block_instance_id(block.id, storage::BlockFamilies::as_named);
    const auto block_id = storage::block_type_number(global, name.block_type);
    if (!block_id) continue;
    rows.push_back({*block_id, name.instance_number, storage::settings_json_text(block.metadata)});
  }
  return rows;
}

Status write_block_instances(storage::Connection& db, const std::vector<BlockInstanceRow>& rows) {
  for (const auto& row : rows) {
    QV_TRY(storage::run_bound(
        db,
        "INSERT OR REPLACE INTO block_instances (block_id, instance_number, settings_json) "
        "VALUES (?1, ?2, ?3)",
        row.block_id, row.instance_number, row.settings_json));
  }
  return {};
}

// The images the instances' settings name that the dictionary knows, each
// once, leaving out those the article's own sync set aside.
std::vector<std::string> instance_images(storage::Connection& lookup,
                                         const std::vector<BlockInstanceRow>& rows,
                                         const media::AssetSync& article_sync) {
  std::vector<std::string> names;
  for (const auto& row : rows) {
    for (const auto& hash : media::hexadecimal_runs(row.settings_json)) {
      if (std::ranges::any_of(article_sync.unprepared,
                              [&](const auto& set_aside) { return set_aside.hash == hash; }))
        continue;
      auto name = media::resolve_asset_file_name(lookup, hash);
      if (name && std::ranges::find(names, *name) == names.end()) names.push_back(std::move(*name));
    }
  }
  return names;
}

// Drops the links of images the article no longer uses; the hashes travel as
// one JSON array, so that no list is too long for the statement.
Status trim_image_links(storage::Connection& db, std::int64_t article_id,
                        const std::vector<std::string>& kept_hashes) {
  const json::Array hashes(kept_hashes.begin(), kept_hashes.end());
  return storage::run_bound(
      db,
      "DELETE FROM project_assets WHERE article_id = ?1 AND asset_id NOT IN (SELECT id "
      "FROM assets_dictionary WHERE asset_hash IN (SELECT value FROM json_each(?2)))",
      article_id, json::write(json::Value(hashes)));
}

// What the save writes besides the article's own fields: the variants of
// its images, and the block instances its layout carries with theirs, which
// are linked to the site as the instances' own save links them.
struct PreparedSave {
  media::AssetSync article_sync;
  std::vector<BlockInstanceRow> instances;
  std::optional<media::AssetSync> instance_sync;
};

Status write_all(storage::Connection& db, const records::Article& article,
                 const ArticleImages& images, const PreparedSave& prepared, ProgressLog& log) {
  const std::int64_t modified = unix_now();
  if (article.id != site_wide_id) QV_TRY(storage::write_article_row(db, article, modified));
  if (stores_terms(article)) QV_TRY(write_terms(db, article));
  if (article.layout) {
    QV_TRY(write_layout_row(db, article, *article.layout));
    QV_TRY(write_block_instances(db, prepared.instances));
  }
  QV_TRY(trim_image_links(db, article.id, images.kept_hashes));
  QV_TRY(media::record_asset_sync(db, prepared.article_sync, log.lines()));
  if (!prepared.instance_sync) return {};
  return media::record_asset_sync(db, *prepared.instance_sync, log.lines());
}

// The images' locks cover the article's images and its instances' images.
std::vector<std::string> images_to_lock(storage::Connection& lookup, const ArticleImages& images,
                                        const std::vector<BlockInstanceRow>& instances) {
  std::vector<std::string> names = images.unique_assets;
  for (auto& name : instance_images(lookup, instances, {}))
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  return names;
}

// The name the user gave an image (the imported file's name), else its hash.
std::string image_name(storage::Connection& lookup, const std::string& hash) {
  auto statement =
      lookup.prepare("SELECT original_filename FROM assets_dictionary WHERE asset_hash = ?1");
  if (!statement || !statement->bind(1, hash)) return hash;
  const auto has_row = statement->step();
  if (!has_row || !*has_row) return hash;
  auto name = statement->read_text(0);
  return name && !name->empty() ? std::move(*name) : hash;
}

// The article is stored; what is left out is named, one image a line.
std::string unprepared_images_text(storage::Connection& lookup,
                                   const std::vector<media::AssetSync::Unprepared>& images) {
  std::string text = "ERR_IMAGE_NOT_PREPARED:";
  for (const auto& image : images)
    text += fmt::format("\n{}: {}", image_name(lookup, image.hash), image.reason);
  return text;
}

}  // namespace

Result<std::vector<std::string>> save_article(std::string_view project_name,
                                              const records::Article& article,
                                              LineListener listener,
                                              const media::ImagesMadeSink& images_made) {
  ProgressLog log(std::move(listener));
  log.log(fmt::format("{}Initiating SQLite transaction batch for article ID: {}", tag, article.id));
  log.log(fmt::format("{}DB Write debug - Title chars: {}, Content chars: {}", tag,
                      character_count(article.title), character_count(article.content)));

  auto lookup = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!lookup) return fail(db_connection_error_text(lookup.error()));
  const ArticleImages images = resolve_images(*lookup, article, log);
  PreparedSave prepared;
  if (article.layout) {
    QV_TRY_ASSIGN(prepared.instances, block_instance_rows(*article.layout));
  }
  // Held until the rows are committed: another save of one of these images
  // must find this one's variants and rows together, or none of them.
  const auto held = media::shared_image_locks().lock(
      project_name, images_to_lock(*lookup, images, prepared.instances));
  // The images are decoded and encoded before the write transaction opens:
  // that takes seconds for a large image, and every other writer of the
  // project (a text save, the site settings) would wait on it meanwhile.
  QV_TRY_ASSIGN(prepared.article_sync,
                media::prepare_asset_sync(*lookup, project_name, article.id, images.unique_assets,
                                          images.body_images, log.lines(),
                                          media::ImageFailures::set_aside, images_made));
  const media::AssetSync& sync = prepared.article_sync;
  if (article.id != site_wide_id && !prepared.instances.empty()) {
    const auto named = instance_images(*lookup, prepared.instances, sync);
    QV_TRY_ASSIGN(prepared.instance_sync,
                  media::prepare_asset_sync(*lookup, project_name, site_wide_id, named, named,
                                            log.lines(), media::ImageFailures::set_aside));
  }

  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return fail(db_connection_error_text(db.error()));
  {
    // Immediate: two saves that both read first and then write would
    // otherwise deadlock, and SQLite fails one at once instead of waiting.
    QV_TRY_ASSIGN(auto transaction,
                  storage::Transaction::begin(*db, storage::TransactionKind::immediate));
    QV_TRY(write_all(*db, article, images, prepared, log));
    QV_TRY(transaction.commit());
  }
  log.record(fmt::format("{}Successfully committed unified SQLite transaction.", tag));
  if (!sync.unprepared.empty()) return fail(unprepared_images_text(*lookup, sync.unprepared));
  log.log(fmt::format("{}Finished save_article_and_assets_api workflow successfully.", tag));
  return std::move(log.lines());
}

}  // namespace quorvane::articles
