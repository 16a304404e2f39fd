/*
 * Reads and writes the shared template store, mapping each kind of template to its own table. The
 * choice of opener decides what a missing table means: one creates the page-template and
 * block-type tables, the other leaves them absent, so a statement that needs them fails. Block
 * texts restored or synchronised first pass through the header reader, which fills in name, group
 * and area, while blocks saved by a caller bring those values along. Only the synchronisation
 * groups several writes in a transaction.
 */
#include "assets/theme.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "assets/builtin_templates.hpp"
#include "assets/template_headers.hpp"
#include "assets/template_ids.hpp"
#include "storage/block_instances.hpp"
#include "storage/databases.hpp"
#include "storage/template_store_schema.hpp"

namespace quorvane::assets {
namespace {

// An update in place keeps the row's rowid, which INSERT OR REPLACE would not promise because it
// deletes the old row and inserts a new one.
constexpr std::string_view upsert_block_type_sql =
    "INSERT INTO block_types (id, name, html_template, block_group, allowed_area) VALUES (?1, "
    "?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET name = excluded.name, html_template = "
    "excluded.html_template, block_group = excluded.block_group, allowed_area = "
    "excluded.allowed_area";
constexpr std::string_view replace_custom_template_sql =
    "INSERT OR REPLACE INTO custom_templates (id, name, html) VALUES (?1, ?2, ?3)";
constexpr std::string_view replace_editor_preset_sql =
    "INSERT OR REPLACE INTO editor_block_presets (id, name, html) VALUES (?1, ?2, ?3)";

// Serves the two statements that take id, name and html as ?1 to ?3; the arguments must come in
// that order.
Status run_with_texts(storage::Connection& db, std::string_view sql, std::string_view first,
                      std::string_view second, std::string_view third) {
  QV_TRY_ASSIGN(auto statement, db.cached(sql));
  QV_TRY(statement.bind_all(first, second, third));
  return statement.run();
}

// A store that cannot be opened or holds no such table lists nothing; a read
// that fails part-way fails, so that a half-read list is never answered.
Result<std::vector<std::string>> list_ids(const std::filesystem::path& folder,
                                          std::string_view sql) {
  std::vector<std::string> ids;
  auto db = open_theme_db(folder);
  if (!db) return ids;
  auto select = db->prepare(sql);
  if (!select) return ids;
  for (;;) {
    // A failed step leaves the function at once, unlike a failed open or prepare above, which
    // answers the empty list.
    QV_TRY_ASSIGN(const bool has_row, select->step());
    if (!has_row) break;
    // A row whose id cannot be read as text is skipped and the reading goes on.
    auto id = select->read_text(0);
    if (id) ids.push_back(std::move(*id));
  }
  // Sorting has to come first, because std::unique drops only neighbouring duplicates.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A block type as the headers of its template text describe it.
BlockTypeText block_from_template(std::string id, std::string_view default_name, std::string html) {
  BlockTypeText block;
  block.id = std::move(id);
  // The three headers are read before `html` is moved into the block; after the move they would be
  // searched in a moved-from string.
  block.name = template_header_value(html, block_name_marker, default_name);
  block.group = template_header_value(html, block_group_marker, default_block_group);
  block.allowed_area = template_header_value(html, allowed_area_marker, default_allowed_area);
  block.html = std::move(html);
  return block;
}

// The kind picks the table, and any kind not recognised here lands among the page templates. Ids
// are written as given, without the normalising done when a user saves a block or page template.
Status write_template_entry(storage::Connection& db, const records::InternalTemplate& entry) {
  if (entry.template_type == "block") {
    return upsert_block_type(db, block_from_template(entry.id, entry.name, entry.html));
  }
  if (entry.template_type == "editor_preset") {
    // Neither opener creates the presets table, so it is made here, when the first preset needs
    // it.
    QV_TRY(db.execute(storage::editor_block_presets_table_sql));
    return run_with_texts(db, replace_editor_preset_sql, entry.id, entry.name, entry.html);
  }
  return run_with_texts(db, replace_custom_template_sql, entry.id, entry.name, entry.html);
}

ErrorText default_not_found_text(std::string_view file_name) {
  return fmt::format("Default HTML for '{}' not found.", file_name);
}

}  // namespace

Result<storage::Connection> open_theme_db(const std::filesystem::path& folder) {
  QV_TRY_ASSIGN(auto db, open_theme_db_without_tables(folder));
  QV_TRY(storage::create_template_store_tables(db));
  return db;
}

Result<storage::Connection> open_theme_db_without_tables(const std::filesystem::path& folder) {
  return storage::Connection::open(folder / storage::global_database_file,
                                   storage::OpenMode::read_write_create);
}

Result<std::vector<std::string>> list_block_type_ids(const std::filesystem::path& folder) {
  return list_ids(folder, "SELECT id FROM block_types");
}

Result<std::vector<std::string>> list_custom_template_ids(const std::filesystem::path& folder) {
  return list_ids(folder, "SELECT id FROM custom_templates");
}

Status upsert_block_type(storage::Connection& db, const BlockTypeText& block) {
  QV_TRY_ASSIGN(auto upsert, db.cached(upsert_block_type_sql));
  // The order follows ?1 to ?5 in the statement. All five are strings, so swapping two would still
  // compile and store them in the wrong columns.
  QV_TRY(upsert.bind_all(block.id, block.name, block.html, block.group, block.allowed_area));
  return upsert.run();
}

Status save_custom_block(const std::filesystem::path& folder, BlockTypeText block) {
  QV_TRY_ASSIGN(auto db, open_theme_db_without_tables(folder));
  // "  My Block! " is stored as "my_block_". The opener above makes no tables, so block_types must
  // already exist or the write fails.
  block.id = normalize_template_id(block.id);
  return upsert_block_type(db, block);
}

Status delete_custom_block(const std::filesystem::path& folder, std::string_view id) {
  QV_TRY_ASSIGN(auto db, open_theme_db_without_tables(folder));
  // The id is compared as given, so callers pass the stored form: "my_block_" deletes the row that
  // "My Block!" would miss.
  QV_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM block_types WHERE id = ?1"));
  QV_TRY(remove.bind(1, id));
  return remove.run();
}

Status save_custom_template(const std::filesystem::path& folder, std::string_view template_id,
                            std::string_view html) {
  auto id = normalize_template_id(template_id);
  QV_TRY_ASSIGN(auto db, open_theme_db(folder));
  // A saved template is named by its stored id.
  return run_with_texts(db, replace_custom_template_sql, id, id, html);
}

Status delete_custom_template(const std::filesystem::path& folder, std::string_view template_id) {
  QV_TRY_ASSIGN(auto db, open_theme_db(folder));
  // Unlike saving, this does not normalise the id; the caller passes it as the listing gives it.
  QV_TRY_ASSIGN(auto remove, db.prepare("DELETE FROM custom_templates WHERE id = ?1"));
  QV_TRY(remove.bind(1, template_id));
  return remove.run();
}

Status restore_default_block(const std::filesystem::path& folder, std::string_view file_name) {
  auto stem = template_file_stem(file_name);
  // "toc.html" is stored under "toc", and the stem is also the name when the text has no name
  // header. This path needs an existing block_types table, whereas the page path below creates its
  // table.
  if (auto text = builtin_block_template(file_name)) {
    return save_custom_block(folder, block_from_template(stem, stem, std::move(*text)));
  }
  if (file_name != builtin_page_template_name) return fail(default_not_found_text(file_name));
  auto page = builtin_page_template();
  if (!page) return fail(default_not_found_text(file_name));
  QV_TRY_ASSIGN(auto db, open_theme_db(folder));
  return run_with_texts(db, replace_custom_template_sql, stem, stem, *page);
}

Result<std::vector<BlockTypeText>> list_editor_layout_blocks(const std::filesystem::path& folder) {
  QV_TRY_ASSIGN(auto db, open_theme_db_without_tables(folder));
  QV_TRY_ASSIGN(auto types, storage::read_block_types(db));
  std::vector<BlockTypeText> blocks;
  blocks.reserve(types.size());
  for (auto& type : types) {
    // The members are filled by position, so this order must match the declaration of
    // BlockTypeText: id, name, html, group, allowed area.
    blocks.push_back({std::move(type.id), std::move(type.name), std::move(type.html),
                      std::move(type.group), std::move(type.allowed_area)});
  }
  return blocks;
}

Status sync_internal_templates(const std::filesystem::path& folder,
                               const std::vector<records::InternalTemplate>& templates) {
  QV_TRY_ASSIGN(auto db, open_theme_db(folder));
  // The two tables are created before the transaction begins, so they stay even if it is
  // abandoned. Declared after `db`, the transaction is destroyed while the connection is still
  // open.
  QV_TRY_ASSIGN(auto transaction, storage::Transaction::begin(db));
  // A failing entry returns before the commit. Entries are written in list order, so of two with
  // the same kind and id the later one wins.
  for (const auto& entry : templates) QV_TRY(write_template_entry(db, entry));
  return transaction.commit();
}

}  // namespace quorvane::assets
