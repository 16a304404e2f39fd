#include "storage/project_schema.hpp"

#include <array>
#include <string_view>

#include "storage/databases.hpp"

namespace quorvane::storage {
namespace {

struct SchemaStep {
  std::string_view sql;
  bool adds_column;  // an upgrade step: "duplicate column name" means done already
};

// Each ALTER comes right after the CREATE of its table, so that an older table
// gets its column before anything (the index on original_filename) uses it.
constexpr std::array<SchemaStep, 18> schema_steps = {{
    {"CREATE TABLE IF NOT EXISTS projects (name TEXT PRIMARY KEY, site_title TEXT NOT NULL, "
     "site_meta_description TEXT, account_id TEXT, project_id INTEGER, translation_data_json "
     "TEXT, image_optimization_json TEXT, system_config_json TEXT, last_deployed_data TEXT, "
     "adsense_code TEXT, editor_config_json TEXT)",
     false},
    {"ALTER TABLE projects ADD COLUMN editor_config_json TEXT", true},
    {"ALTER TABLE projects ADD COLUMN named_layouts_json TEXT", true},
    {"CREATE TABLE IF NOT EXISTS articles (id INTEGER PRIMARY KEY, slug TEXT NOT NULL, title "
     "TEXT NOT NULL, content TEXT, date INTEGER, modified_date INTEGER, excerpt TEXT, status "
     "INTEGER DEFAULT 0, use_custom_layout INTEGER, exclude_from_recent INTEGER DEFAULT 0, "
     "noindex INTEGER DEFAULT 0, thumbnail_source TEXT, no_thumbnail INTEGER DEFAULT 0, "
     "article_type INTEGER NOT NULL DEFAULT 1, is_direct_html INTEGER DEFAULT 0, direct_html "
     "TEXT)",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_articles_pagination ON articles (article_type, status, "
     "date, id)",
     false},
    {"CREATE TABLE IF NOT EXISTS taxonomies (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT "
     "UNIQUE NOT NULL, label TEXT NOT NULL)",
     false},
    {"CREATE TABLE IF NOT EXISTS terms (id INTEGER PRIMARY KEY AUTOINCREMENT, taxonomy_id "
     "INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(taxonomy_id, name), FOREIGN KEY(taxonomy_id) "
     "REFERENCES taxonomies(id) ON DELETE CASCADE)",
     false},
    {"CREATE TABLE IF NOT EXISTS article_terms (article_id INTEGER NOT NULL, taxonomy_id "
     "INTEGER NOT NULL, term_id INTEGER NOT NULL, PRIMARY KEY(article_id, taxonomy_id, "
     "term_id), FOREIGN KEY(term_id) REFERENCES terms(id) ON DELETE CASCADE, FOREIGN "
     "KEY(taxonomy_id) REFERENCES taxonomies(id) ON DELETE CASCADE)",
     false},
    // The cascade from terms looks up article_terms by term_id; the primary key
    // does not start with it, so without this index each deleted term scans the table.
    {"CREATE INDEX IF NOT EXISTS idx_article_terms_term ON article_terms (term_id)", false},
    {"CREATE TABLE IF NOT EXISTS assets_dictionary (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "asset_hash TEXT UNIQUE NOT NULL, target_width INTEGER, target_format INTEGER, file_size "
     "INTEGER, created_at INTEGER, original_filename TEXT)",
     false},
    {"ALTER TABLE assets_dictionary ADD COLUMN original_filename TEXT", true},
    {"CREATE TABLE IF NOT EXISTS project_assets (article_id INTEGER NOT NULL, asset_id INTEGER "
     "NOT NULL, size INTEGER NOT NULL, target_width INTEGER, target_format INTEGER, file_size "
     "INTEGER, PRIMARY KEY(article_id, asset_id, size))",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_project_assets_asset ON project_assets (asset_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_assets_dictionary_original_filename ON assets_dictionary "
     "(original_filename)",
     false},
    {"CREATE TABLE IF NOT EXISTS block_instances (block_id INTEGER NOT NULL, instance_number "
     "INTEGER NOT NULL, settings_json TEXT NOT NULL, PRIMARY KEY(block_id, instance_number))",
     false},
    {"CREATE TABLE IF NOT EXISTS article_layouts (article_id INTEGER PRIMARY KEY, layouts_json "
     "TEXT NOT NULL, background_json TEXT, custom_theme TEXT)",
     false},
    {"INSERT OR IGNORE INTO taxonomies (key, label) VALUES ('tag', 'Tag')", false},
    {"INSERT OR IGNORE INTO taxonomies (key, label) VALUES ('category', 'Category')", false},
}};

bool is_duplicate_column(const ErrorText& text) {
  return text.starts_with("duplicate column name");
}

}  // namespace

Status create_project_schema(Connection& db) {
  QV_TRY_ASSIGN(auto transaction, Transaction::begin(db));
  for (const auto& step : schema_steps) {
    auto done = db.execute(step.sql);
    if (!done && !(step.adds_column && is_duplicate_column(done.error()))) return done;
  }
  return transaction.commit();
}

Status initialize_project_database(std::string_view project_name) {
  QV_TRY_ASSIGN(auto db, open_project_db(project_name, IfMissing::create));
  return create_project_schema(db);
}

}  // namespace quorvane::storage
