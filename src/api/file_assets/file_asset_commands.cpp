// The bodies that list, register and remove a project's file assets.

#include "api/file_assets/commands.hpp"
#include "file_assets/file_asset_table.hpp"
#include "file_assets/file_asset_transfer.hpp"
#include "files/file_commands.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/file_asset_schema.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::api::file_assets {

namespace assets = quorvane::file_assets;

namespace {

// Lists, sets up, uploads and deletes a project's file assets, leaving the work to the file asset
// library. Listing and setup open the project database here and fail when it is missing, while
// upload and delete pass the project name on. An upload first settles its source: a given path is
// used as it stands, and an absent or blank path, or the exact word `dialog`, opens the file
// picker instead.
bool asks_for_dialog(const std::optional<std::string>& path) {
  return !path || *path == "dialog" || storage::trim_unicode_whitespace(*path).empty();
}

// The file to register: the path passed, or the one chosen in the dialog. The
// upload itself judges whether it may be read.
Result<std::string> chosen_source(CommandContext& context, std::optional<std::string> path) {
  if (asks_for_dialog(path)) {
    // Without an application there is no window to pick from, so this ends in the same failure as
    // a picker that returns no file.
    path = context.application ? files::pick_file(*context.application) : std::nullopt;
    if (!path) return fail("No file selected.");
  }
  // The path always holds a value here: either it was passed in, or the picker supplied one.
  return *path;
}

}  // namespace

Result<std::vector<assets::FileAsset>> get_file_assets_api(CommandContext&,
                                                           std::string project_name,
                                                           std::int64_t project_id,
                                                           std::optional<std::string> category) {
  QV_TRY_ASSIGN(storage::Connection db,
                storage::open_project_db(project_name, storage::IfMissing::fail));
  // A table that cannot be made shows in the listing's own failure.
  (void)storage::create_file_assets_table(db);
  // An absent category is passed on as it is, and the listing decides what it covers.
  return assets::list_file_assets(db, project_id, category);
}

Result<void> initialize_file_assets_db_api(CommandContext&, std::string project_name) {
  QV_TRY_ASSIGN(storage::Connection db,
                storage::open_project_db(project_name, storage::IfMissing::fail));
  // Also makes the index, which the listing command does not, and reports a failure that the
  // listing ignores.
  return storage::create_file_assets_table_and_index(db);
}

Result<assets::FileAsset> upload_file_asset_to_r2_api(CommandContext& context,
                                                      std::string project_name,
                                                      std::int64_t project_id,
                                                      std::optional<std::string> src_path_opt) {
  // The name is checked before the source is chosen, so nobody is asked to pick a file for a
  // project name that would be refused.
  QV_TRY(folders::check_project_name(project_name));
  QV_TRY_ASSIGN(const std::string source, chosen_source(context, std::move(src_path_opt)));
  return assets::upload_file_asset(project_name, project_id, source);
}

Result<void> delete_file_asset_api(CommandContext&, std::string project_name,
                                   std::int64_t project_id, std::string file_hash,
                                   std::string extension, std::string category) {
  return assets::delete_file_asset(project_name, project_id, file_hash, extension, category);
}

}  // namespace quorvane::api::file_assets
