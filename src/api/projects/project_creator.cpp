// Creating a project: its folder, its schema and, in one transaction, the
// project row, the site-wide layout and every starting article.

#include <fmt/format.h>

#include <system_error>

#include "api/projects/commands.hpp"
#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "storage/article_rows.hpp"
#include "storage/article_terms.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"
#include "storage/project_schema.hpp"
#include "storage/site_settings.hpp"
#include "storage/template_store_schema.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/log_line.hpp"
#include "support/unix_time.hpp"

namespace quorvane::api::projects {
namespace {

// A list of texts as a debug list: ["a", "b"].
std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::quote_for_error(texts[i]);
  }
  return out + "]";
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// True when the database already holds a project row: creation must not merge
// into (and so overwrite) an existing project. A database with only the empty
// schema (a creation that failed half-way) may be created into again.
bool holds_project(storage::Connection& db) {
  auto select = db.prepare("SELECT 1 FROM projects LIMIT 1");
  if (!select) return false;
  auto row = select->step();
  return row && *row;
}

Status refuse_existing(const std::filesystem::path& database, std::string_view project_name) {
  if (!file_exists(database)) return {};
  auto db = storage::Connection::open(database, storage::OpenMode::read_write);
  if (!db) return fail(db.error());
  if (holds_project(*db)) return fail(fmt::format("ERR_PROJECT_ALREADY_EXISTS: {}", project_name));
  return {};
}

// A new global database gets the template store's tables first, so that a
// fresh installation can create its first project.
Result<storage::BlockTypeMap> block_type_map() {
  QV_TRY_ASSIGN(auto path, storage::global_db_path());
  QV_TRY_ASSIGN(auto global, storage::Connection::open(path));
  {
    QV_TRY_ASSIGN(auto tables, global.prepare("SELECT COUNT(*) FROM sqlite_master"));
    QV_TRY_ASSIGN(bool row, tables.step());
    if (row && tables.column_int64(0) == 0) QV_TRY(storage::create_template_store_tables(global));
  }
  return storage::read_block_type_map(global);
}

std::vector<std::string> layout_block_ids(const std::optional<records::LayoutConfig>& layout) {
  std::vector<std::string> ids;
  if (layout) {
    for (const auto& block : layout->blocks) ids.push_back(block.id);
  }
  return ids;
}

std::vector<std::string> map_keys(const storage::BlockTypeMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, number] : map) keys.push_back(key);
  return keys;
}

Status save_project_row(storage::Connection& db, std::string_view project_name,
                        const records::BlogData& data) {
  json::Object settings;
  for (const auto& [key, value] : data.custom_site_data) settings.emplace(key, value);
  auto parts = storage::split_site_data(settings);
  QV_TRY_ASSIGN(auto insert,
                db.cached("INSERT OR REPLACE INTO projects (name, site_title, "
                          "site_meta_description, account_id, project_id, translation_data_json, "
                          "image_optimization_json, system_config_json, adsense_code) VALUES (?1, "
                          "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  QV_TRY(insert.bind_all(project_name, data.site_title, data.site_description, data.account_id,
                         data.project_id, parts.translation_data_json,
                         parts.image_optimization_json, parts.system_config_json, nullptr));
  return insert.run();
}

// The term links of a post: replaced whole, new taxonomies and terms created.
Status save_post_terms(storage::Connection& db, const records::Article& article) {
  return storage::replace_article_terms(db, article.id, article.taxonomies);
}

Status write_project(storage::Connection& db, std::string_view project_name,
                     const records::BlogData& data, const storage::BlockTypeMap& block_types,
                     std::vector<std::string>& log) {
  QV_TRY_ASSIGN(auto transaction, storage::Transaction::begin(db));
  if (holds_project(db)) return fail(fmt::format("ERR_PROJECT_ALREADY_EXISTS: {}", project_name));
  QV_TRY(save_project_row(db, project_name, data));
  log.push_back(fmt::format("[project_creator] Project metadata saved for name: {}", project_name));
  QV_TRY(storage::save_layout_and_block_instances(db, block_types, -1, data.layout, log));
  for (const auto& article : data.articles) {
    QV_TRY(storage::write_article_row(db, article, unix_now()));
    if (article.article_type == 1) QV_TRY(save_post_terms(db, article));
    if (article.use_custom_layout != 0) {
      QV_TRY(storage::save_layout_and_block_instances(db, block_types, article.id, article.layout,
                                                      log));
    }
    log.push_back(fmt::format("[project_creator] Saved article. ID: {}, Title: '{}'", article.id,
                              article.title));
  }
  return transaction.commit();
}

}  // namespace

Result<void> initialize_project_database_api(CommandContext&, std::string project_name) {
  return storage::initialize_project_database(project_name);
}

Result<std::vector<std::string>> create_new_project_api(CommandContext&, std::string project_name,
                                                        records::BlogData blog_data,
                                                        std::string /*lang*/) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  auto database = folder / storage::project_database_file;
  QV_TRY(refuse_existing(database, project_name));
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(io_error_text(error));
  }
  std::vector<std::string> log;
  auto emit = [&log](std::string line) {
    print_line(line);
    log.push_back(std::move(line));
  };
  emit(fmt::format(
      "[DEBUG_PROJECT_CREATOR_INIT] Initiating creation. Project: '{}' | Active Account: '{}' | "
      "Target DB Path: '{}'",
      project_name, folders::read_selected_account_id(), database.string()));

  QV_TRY(storage::initialize_project_database(project_name));
  log.push_back("[project_creator] Database schema initialized successfully.");

  QV_TRY_ASSIGN(auto block_types, block_type_map());
  print_line(fmt::format(
      "[DEBUG_PROJECT_CREATOR_MAP] Current registered block_types keys in global_assets.db: {}",
      debug_list(map_keys(block_types))));
  if (blog_data.layout) {
    print_line(
        fmt::format("[DEBUG_PROJECT_CREATOR_INPUT] Received layout.blocks IDs from frontend: {}",
                    debug_list(layout_block_ids(blog_data.layout))));
  } else {
    print_line("[DEBUG_PROJECT_CREATOR_INPUT] Received layout is NONE");
  }

  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return fail(db_connection_error_text(db.error()));
  QV_TRY(write_project(*db, project_name, blog_data, block_types, log));

  log.push_back("[project_creator] Transaction committed successfully.");
  emit(fmt::format(
      "[DEBUG_PROJECT_CREATOR_FINISH] Transaction committed. Target DB Path: '{}' | Physical File "
      "Exists: {}",
      database.string(), file_exists(database)));
  return log;
}

}  // namespace quorvane::api::projects
