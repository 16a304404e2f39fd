/*
 * Lists the account's projects from its folders and adds details from each project's own database.
 * Both public functions take the folders from project_folders, make one entry per folder and let a
 * reader fill in the optional fields. The folder decides whether a project is listed; the database
 * only adds to it, so a missing or unreadable one still leaves an entry with its name.
 */
#include "projects/local_projects.hpp"

#include <filesystem>
#include <system_error>

#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/site_settings.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::projects {
namespace {

struct ProjectFolder {
  std::string name;
  std::filesystem::path database;
};

// The "blog_" folders whose suffix is a usable project name. The prefix is
// taken off once: a folder "blog_blog_x" is not the folder of any project name
// that project_dir would form, so it is skipped with the other unsafe names.
Result<std::vector<ProjectFolder>> project_folders() {
  QV_TRY_ASSIGN(auto account_folder, folders::roaming_account_dir());
  std::vector<ProjectFolder> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(account_folder, error);
  // A folder that cannot be opened, such as one not made yet, counts as having no projects.
  if (error) return found;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    // When the walk breaks off, the folders found so far are still returned.
    if (error) break;
    // Kept apart from `error`, so that one entry whose type cannot be read is skipped without
    // ending the walk.
    std::error_code type_error;
    if (!it->is_directory(type_error)) continue;
    std::string folder_name = it->path().filename().string();
    if (!storage::is_valid_utf8(folder_name) || !folder_name.starts_with("blog_")) continue;
    // 5 is the length of "blog_": "blog_shop" gives "shop", and a bare "blog_" gives an empty
    // name, refused below.
    std::string name = folder_name.substr(5);
    if (name.empty() || name == "demo_page" || !folders::is_valid_project_name(name)) continue;
    found.push_back({std::move(name), it->path() / storage::project_database_file});
  }
  return found;
}

// A plain open of an existing database; none when it is missing or unusable.
std::optional<storage::Connection> open_existing(const std::filesystem::path& database) {
  std::error_code error;
  if (!std::filesystem::exists(database, error)) return std::nullopt;
  auto db = storage::Connection::open(database, storage::OpenMode::read_write);
  if (!db) return std::nullopt;
  return std::move(*db);
}

// A column that cannot be read and a column holding NULL both come out as nullopt.
std::optional<std::string> text_or_null(const storage::Statement& row, int column) {
  auto text = row.read_optional_text(column);
  return text ? *text : std::nullopt;
}

// The row is looked up by the name taken from the folder, so entry.name must be set before the
// call. On a failure or without such a row the other fields stay empty.
void read_entry(storage::Connection& db, LocalProjectEntry& entry) {
  auto select = db.prepare("SELECT account_id, site_title FROM projects WHERE name = ?1");
  if (!select || !select->bind(1, entry.name)) return;
  auto row = select->step();
  if (!row || !*row) return;
  entry.account_id = text_or_null(*select, 0);
  entry.site_title = text_or_null(*select, 1);
}

void read_domain(storage::Connection& db, LocalProjectDomain& entry) {
  auto select = db.prepare(
      "SELECT translation_data_json, image_optimization_json, system_config_json FROM projects "
      "WHERE name = ?1");
  if (!select || !select->bind(1, entry.name)) return;
  auto row = select->step();
  if (!row || !*row) return;
  // The setting is looked up in the merged object, so it may stand in any of the three columns.
  auto settings = storage::merge_site_data_objects(
      text_or_null(*select, 0), text_or_null(*select, 1), text_or_null(*select, 2));
  auto domain = settings.find("CUSTOM_DOMAIN");
  if (domain == settings.end() || !domain->second.is_string()) return;
  auto trimmed = storage::trim_unicode_whitespace(domain->second.as_string());
  // A domain of nothing but whitespace leaves the field empty, the same as no setting.
  if (!trimmed.empty()) entry.domain = std::string(trimmed);
}

}  // namespace

Result<std::vector<LocalProjectEntry>> list_local_projects() {
  QV_TRY_ASSIGN(auto folders, project_folders());
  std::vector<LocalProjectEntry> entries;
  entries.reserve(folders.size());
  for (auto& folder : folders) {
    LocalProjectEntry entry{std::move(folder.name), std::nullopt, std::nullopt};
    // The connection lives only for this statement, so one project's database is closed before the
    // next is opened.
    if (auto db = open_existing(folder.database)) read_entry(*db, entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<LocalProjectDomain>> list_local_project_domains() {
  QV_TRY_ASSIGN(auto folders, project_folders());
  std::vector<LocalProjectDomain> entries;
  entries.reserve(folders.size());
  for (auto& folder : folders) {
    // Only the name is moved out of `folder`; its database path is still needed on the next line.
    LocalProjectDomain entry{std::move(folder.name), std::nullopt};
    if (auto db = open_existing(folder.database)) read_domain(*db, entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quorvane::projects
