/*
 * Builds a project on disk from the interface's starting data. create_project turns away a
 * database that already has a project row, makes the folder and the schema, reads the block type
 * map from the global database, and then has write_rows open the project's own database for
 * write_project. That order matters: the rows need the schema, and the layouts need the map. One
 * list of log lines is passed down by reference and becomes the answer; on a failure the caller
 * gets the error instead.
 */
#include "projects/project_creation.hpp"

#include <fmt/format.h>

#include <system_error>

#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "storage/article_rows.hpp"
#include "storage/article_terms.hpp"
#include "storage/databases.hpp"
#include "storage/layout_store.hpp"
#include "storage/project_row.hpp"
#include "storage/project_schema.hpp"
#include "storage/template_store_schema.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/log_line.hpp"
#include "support/unix_time.hpp"

namespace quorvane::projects {
namespace {

// A list of texts as a debug list: ["a", "b"].
std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator goes before each text but the first, so an empty list comes out as "[]".
    if (i > 0) out += ", ";
    out += json::quote_for_error(texts[i]);
  }
  return out + "]";
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw; a path whose state cannot be read counts as absent.
  return std::filesystem::exists(path, error);
}

// True when the database already holds a project row: creation must not merge
// into (and so overwrite) an existing project. A database with only the empty
// schema (a creation that failed half-way) may be created into again.
bool holds_project(storage::Connection& db) {
  auto select = db.prepare("SELECT 1 FROM projects LIMIT 1");
  // A file without a projects table makes the prepare fail and so counts as holding no project.
  if (!select) return false;
  auto row = select->step();
  // Both must hold: the step itself succeeded, and it delivered a row.
  return row && *row;
}

// The early check, made before any folder or table is touched. No file means nothing to refuse,
// while a file that is there but cannot be opened is a failure, not a free name.
Status refuse_existing(const std::filesystem::path& database, std::string_view project_name) {
  if (!file_exists(database)) return {};
  auto db = storage::Connection::open(database, storage::OpenMode::read_write);
  if (!db) return fail(db.error());
  if (holds_project(*db)) return fail(fmt::format("ERR_PROJECT_ALREADY_EXISTS: {}", project_name));
  return {};
}

// The template store's tables are made whenever one is missing, so that a
// fresh installation can create its first project even after another command
// made the global database for tables of its own.
Result<storage::BlockTypeMap> block_type_map() {
  QV_TRY_ASSIGN(auto path, storage::global_db_path());
  QV_TRY_ASSIGN(auto global, storage::Connection::open(path));
  // Must come before the read below, which would otherwise find no table on a fresh installation.
  QV_TRY(storage::create_template_store_tables(global));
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
  // Custom site data travels as a JSON object of its own, beside the fixed metadata fields set
  // below.
  for (const auto& [key, value] : data.custom_site_data) settings.emplace(key, value);
  records::ProjectMetadata metadata;
  metadata.site_title = data.site_title;
  metadata.site_meta_description = data.site_description;
  metadata.account_id = data.account_id;
  metadata.project_id = data.project_id;
  return storage::save_project_metadata(db, project_name, metadata, settings);
}

Status write_project(storage::Connection& db, std::string_view project_name,
                     const records::BlogData& data, const storage::BlockTypeMap& block_types,
                     std::vector<std::string>& log) {
  // Only the commit at the end keeps the rows. Each early return below leaves before it, so a
  // failure at the third article also drops the first two.
  QV_TRY_ASSIGN(auto transaction, storage::Transaction::begin(db));
  // Asked again inside the transaction: refuse_existing looked through an earlier connection, and
  // another creation may have written its row since then.
  if (holds_project(db)) return fail(fmt::format("ERR_PROJECT_ALREADY_EXISTS: {}", project_name));
  QV_TRY(save_project_row(db, project_name, data));
  log.push_back(fmt::format("[project_creator] Project metadata saved for name: {}", project_name));
  // -1 stands where an article's layout has the article id; it marks the site-wide layout.
  QV_TRY(storage::save_layout_and_block_instances(db, block_types, -1, data.layout, log));
  for (const auto& article : data.articles) {
    // The article's row goes first; its terms and its layout are then stored under the same id.
    QV_TRY(storage::write_article_row(db, article, unix_now()));
    // A post's term links, new taxonomies and terms created.
    if (article.article_type == 1) {
      QV_TRY(storage::replace_article_terms(db, article.id, article.taxonomies));
    }
    // Any value but 0 asks for an own layout; with 0, a layout sent along with the article is not
    // stored.
    if (article.use_custom_layout != 0) {
      QV_TRY(storage::save_layout_and_block_instances(db, block_types, article.id, article.layout,
                                                      log));
    }
    // Added before the commit, yet never seen for rows that were dropped: create_project answers
    // with the log only when everything succeeded.
    log.push_back(fmt::format("[project_creator] Saved article. ID: {}, Title: '{}'", article.id,
                              article.title));
  }
  return transaction.commit();
}

Status make_folder(const std::filesystem::path& folder) {
  return create_folders_durably(folder);
}

// What the global database knows and what the interface sent, for reading a
// creation's output when a block does not show up.
void print_block_inputs(const storage::BlockTypeMap& block_types,
                        const std::optional<records::LayoutConfig>& layout) {
  print_line(fmt::format(
      "[DEBUG_PROJECT_CREATOR_MAP] Current registered block_types keys in global_assets.db: {}",
      debug_list(map_keys(block_types))));
  // The map's keys are printed even without a layout; only the list of received ids is replaced by
  // this line.
  if (!layout) return print_line("[DEBUG_PROJECT_CREATOR_INPUT] Received layout is NONE");
  print_line(
      fmt::format("[DEBUG_PROJECT_CREATOR_INPUT] Received layout.blocks IDs from frontend: {}",
                  debug_list(layout_block_ids(layout))));
}

// The answer's lines; the tagged ones are printed as well.
struct CreationLog {
  std::vector<std::string> lines;

  void print_and_add(std::string line) {
    // Printing has to come first, because the next line moves the text away.
    print_line(line);
    lines.push_back(std::move(line));
  }
};

Status write_rows(std::string_view project_name, const records::BlogData& data,
                  const storage::BlockTypeMap& block_types, std::vector<std::string>& log) {
  // The schema step has already made the database, so a missing file here is an error and not a
  // reason to start an empty one.
  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return fail(db_connection_error_text(db.error()));
  return write_project(*db, project_name, data, block_types, log);
}

}  // namespace

Result<std::vector<std::string>> create_project(std::string_view project_name,
                                                const records::BlogData& blog_data) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  const auto database = folder / storage::project_database_file;
  // Runs before the folder and the schema are made, so a refused creation changes nothing in the
  // existing project.
  QV_TRY(refuse_existing(database, project_name));
  QV_TRY(make_folder(folder));
  CreationLog log;
  log.print_and_add(fmt::format(
      "[DEBUG_PROJECT_CREATOR_INIT] Initiating creation. Project: '{}' | Active Account: '{}' | "
      "Target DB Path: '{}'",
      project_name, folders::read_selected_account_id(), database.string()));

  QV_TRY(storage::initialize_project_database(project_name));
  log.lines.push_back("[project_creator] Database schema initialized successfully.");

  // Read before any row is written: if the global database fails, the project is left with its
  // empty schema only, and a later call may create into it.
  QV_TRY_ASSIGN(auto block_types, block_type_map());
  print_block_inputs(block_types, blog_data.layout);
  QV_TRY(write_rows(project_name, blog_data, block_types, log.lines));

  log.lines.push_back("[project_creator] Transaction committed successfully.");
  log.print_and_add(fmt::format(
      "[DEBUG_PROJECT_CREATOR_FINISH] Transaction committed. Target DB Path: '{}' | Physical File "
      "Exists: {}",
      database.string(), file_exists(database)));
  // A member of a local object is not moved implicitly on return; without std::move the lines
  // would be copied.
  return std::move(log.lines);
}

}  // namespace quorvane::projects
