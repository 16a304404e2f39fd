/*
 * Turns a template file name into its text by trying the store's two tables and then the built-in
 * texts, taking the first hit. A lookup keeps the result of opening the store, failure included,
 * and passes it down, so an unusable store merely skips the stored step. Resetting works the other
 * way round and writes the built-in page into the store, where later lookups meet it before the
 * built-in text.
 */
#include "assets/resolver.hpp"

#include <fmt/format.h>

#include <optional>

#include "assets/builtin_templates.hpp"
#include "assets/template_headers.hpp"
#include "assets/theme.hpp"
#include "storage/template_store_schema.hpp"

namespace quorvane::assets {
namespace {

// A missing row and a database error both come back as failures, which lets the lookup treat them
// alike and move on to its next source.
Result<std::string> first_text(storage::Connection& db, std::string_view sql, std::string_view id) {
  QV_TRY_ASSIGN(auto select, db.prepare(sql));
  QV_TRY(select.bind(1, id));
  QV_TRY_ASSIGN(bool found, select.step());
  if (!found) return fail("Query returned no rows");
  return select.read_text(0);
}

// The store's copy of `stem`, a block type winning over a page template.
std::optional<std::string> stored_template(Result<storage::Connection>& db, std::string_view stem) {
  if (!db) return std::nullopt;
  if (auto html = query_block_type_html(*db, stem)) return std::move(*html);
  if (auto html = query_custom_template_html(*db, stem)) return std::move(*html);
  return std::nullopt;
}

// The lookup of `load_template_file` in a store opened once for many names.
Result<std::string> find_template(Result<storage::Connection>& db, std::string_view file_name) {
  // The store is asked by stem but the built-in lists by full name: "toc.html" can match a row
  // "toc" or the built-in file, while plain "toc" can match only the row.
  if (auto stored = stored_template(db, template_file_stem(file_name))) {
    return std::move(*stored);
  }
  if (auto builtin = builtin_block_template(file_name)) return std::move(*builtin);
  if (file_name == builtin_page_template_name) {
    if (auto page = builtin_page_template()) return std::move(*page);
  }
  return fail(fmt::format("Template or block '{}' not found in database.", file_name));
}

}  // namespace

Result<std::string> query_block_type_html(storage::Connection& db, std::string_view id) {
  return first_text(db, "SELECT html_template FROM block_types WHERE id = ?1", id);
}

Result<std::string> query_custom_template_html(storage::Connection& db, std::string_view id) {
  return first_text(db, "SELECT html FROM custom_templates WHERE id = ?1", id);
}

Result<std::string> load_template_file(const std::filesystem::path& folder,
                                       std::string_view file_name) {
  auto db = open_theme_db(folder);
  return find_template(db, file_name);
}

json::Object load_template_files(const std::filesystem::path& folder,
                                 const std::vector<std::string>& file_names) {
  auto db = open_theme_db(folder);
  json::Object texts;
  for (const auto& name : file_names) {
    // A name listed twice is looked up twice but keeps one entry, since the second text is
    // assigned over the first.
    if (auto text = find_template(db, name)) texts.insert_or_assign(name, std::move(*text));
  }
  return texts;
}

Status reset_default_template(const std::filesystem::path& folder) {
  // Fetched before the store is opened, so a missing built-in text fails without creating a
  // database file.
  auto page = builtin_page_template();
  if (!page) {
    return fail(fmt::format("Default HTML for '{}' not found.", builtin_page_template_name));
  }
  QV_TRY_ASSIGN(auto db, open_theme_db_without_tables(folder));
  // The opener used here creates no tables, so the one table this insert needs is made first.
  QV_TRY(db.execute(storage::custom_templates_table_sql));
  QV_TRY_ASSIGN(auto insert, db.prepare("INSERT OR REPLACE INTO custom_templates (id, name, "
                                        "html) VALUES ('wp-like', 'wp-like', ?1)"));
  QV_TRY(insert.bind(1, *page));
  return insert.run();
}

}  // namespace quorvane::assets
