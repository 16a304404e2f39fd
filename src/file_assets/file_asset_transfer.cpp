/*
 * Publishes a user's file and takes it back again, keeping the stored copy and its database row in
 * step by a fixed order. An upload opens the source, computes its hash, works out the recorded
 * values, stores the copy in R2 or in the build folder, and only then opens the database to insert
 * the row. A deletion checks its arguments, opens the database, looks up the storage type, removes
 * the copy and then the rows. When removing the copy fails, the rows stay, so the deletion can be
 * tried again.
 */
#include "file_assets/file_asset_transfer.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "file_assets/file_asset_table.hpp"
#include "file_assets/file_content.hpp"
#include "files/access.hpp"
#include "files/confined_file.hpp"
#include "json/value.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/file_asset_schema.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/unix_time.hpp"

namespace quorvane::file_assets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_prefix = "[FILE_ASSET_DELETE_LOG] ";

// A project with no image destination set counts as local, just like one with another value.
bool stores_in_r2(std::string_view project_name) {
  const auto config = config::load_project_storage_config(project_name);
  return config.image_destination && *config.image_destination == "r2_custom";
}

// The selected account, checked before it travels to a child's environment.
Result<std::string> selected_account() {
  std::string account = folders::read_selected_account_id();
  // An empty id means that no account is selected; it skips the check and goes on to the bucket
  // lookup as it is.
  if (!account.empty()) QV_TRY(folders::check_account_id(account));
  return account;
}

constexpr std::string_view source_not_found_text = "File not found on local disk.";

// The source the user may publish, opened once so that the bytes hashed and
// stored are those of the file judged: judged by its real location (links
// followed), inside the application folders or chosen by the user, and only a
// regular file (a pipe or a device might never end).
struct OpenedSource {
  fs::path real;
  // The hash and the copy for the build folder are both read from this descriptor, which is why
  // each reading rewinds it first.
  FileDescriptor file;
};

Result<OpenedSource> open_source(const std::string& source_path) {
  std::error_code error;
  // Tested before the file is opened, since opening a pipe could block. A missing file gives false
  // here too and gets the same text.
  if (!fs::is_regular_file(source_path, error)) return fail(std::string(source_not_found_text));
  QV_TRY_ASSIGN(fs::path real, files::allowed_path(source_path, files::Access::read));
  QV_TRY_ASSIGN(FileDescriptor file, files::open_confined(real, files::Access::read));
  return OpenedSource{std::move(real), std::move(file)};
}

Status put_into_r2(const std::string& source_path, const std::string& key,
                   const WranglerPlace& place) {
  QV_TRY_ASSIGN(std::string account, selected_account());
  QV_TRY_ASSIGN(std::string bucket, shared_bucket_name(account));
  auto outcome =
      run_r2_wrangler(r2_put_arguments(bucket, key, source_path, place.location), account, place);
  // No outcome means that the command could not be run; a run that ended badly is told apart below
  // and reports wrangler's own error output.
  if (!outcome) return fail(fmt::format("Failed to execute direct R2 upload: {}", outcome.error()));
  if (!outcome->succeeded()) {
    return fail(fmt::format("Direct R2 upload failed: {}", outcome->standard_error));
  }
  return {};
}

Status copy_into_build_folder(std::string_view project_name, const FileDescriptor& source,
                              const FileAsset& asset, const FileDigest& digest) {
  // Tested before a folder is made: 26,214,400 bytes pass, 26,214,401 fail.
  if (digest.size > local_size_limit) {
    return fail("File size exceeds the 25MB limit for Workers static assets.");
  }
  QV_TRY_ASSIGN(fs::path build_folder, folders::build_dir(project_name));
  const fs::path folder = build_folder / "files" / asset.category;
  QV_TRY(create_folders_durably(folder));
  // The name is built from the hash, so the same bytes with the same extension and category land
  // on the same path and do not pile up.
  auto copied =
      copy_verified(source, folder / stored_file_name(asset.file_hash, asset.extension), digest);
  if (!copied) return fail(local_file_save_error_text(copied.error()));
  return {};
}

}  // namespace

Result<FileAsset> upload_file_asset(std::string_view project_name, std::int64_t project_id,
                                    const std::string& source_path, const WranglerPlace& place) {
  QV_TRY(folders::check_project_name(project_name));
  QV_TRY_ASSIGN(const OpenedSource source, open_source(source_path));
  // The digest comes first because the stored name, the row and the check of the local copy depend
  // on it.
  auto digest = digest_file(source.file);
  if (!digest) return fail(fmt::format("Failed to read file: {}", digest.error()));

  FileAsset asset;
  asset.project_id = project_id;
  asset.file_hash = digest->hash;
  // Taken from the path as given and not from the resolved one, so a link keeps its own name.
  asset.original_name = recorded_file_name(source_path);
  // Works on the recorded name: where that fell back to "file", the extension becomes "bin" and
  // the category "others".
  asset.extension = recorded_extension(asset.original_name);
  asset.category = std::string(file_asset_category(asset.extension));
  asset.file_size = static_cast<std::int64_t>(digest->size);

  // The type chosen here goes into the row, so a later change of the configuration does not
  // mislead the deletion of this copy.
  if (stores_in_r2(project_name)) {
    asset.storage_type = std::string(storage_type_r2);
    const std::string key = r2_object_key(project_name, asset.category,
                                          stored_file_name(asset.file_hash, asset.extension));
    QV_TRY(put_into_r2(source.real.string(), key, place));
  } else {
    asset.storage_type = std::string(storage_type_local);
    QV_TRY(copy_into_build_folder(project_name, source.file, asset, *digest));
  }

  QV_TRY_ASSIGN(storage::Connection db,
                storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY(storage::create_file_assets_table(db));
  asset.created_at = unix_now();
  return insert_file_asset(db, std::move(asset));
}

namespace {

// The arguments become part of a path and an object key. With a known category, a 16-digit hash
// and no slash or backslash in the extension, the stored name stays one path component; "tar.gz"
// still passes, as points are allowed.
Status check_deletion_arguments(std::string_view project_name, std::string_view file_hash,
                                std::string_view extension, std::string_view category) {
  QV_TRY(folders::check_project_name(project_name));
  if (!is_file_asset_category(category)) {
    return fail(fmt::format("Invalid file asset category: {}", json::quote_for_error(category)));
  }
  if (!is_file_hash(file_hash)) {
    return fail(fmt::format("Invalid file hash: {}", json::quote_for_error(file_hash)));
  }
  if (extension.find('/') != std::string_view::npos ||
      extension.find('\\') != std::string_view::npos) {
    return fail(fmt::format("Invalid file extension: {}", json::quote_for_error(extension)));
  }
  return {};
}

// A copy that is already gone is no failure; one that stays is, because it
// would still be published with the site while its row was gone.
Status remove_local_copy(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed.
  if (!fs::exists(fs::symlink_status(path, error))) return {};
  // Removing an entry that vanished since the test sets no error, so it counts as done.
  fs::remove(path, error);
  if (error) return fail(fmt::format("Failed to delete local file: {}", io_error_text(error)));
  return {};
}

Status delete_from_r2(std::string_view project_name, std::string_view category,
                      const std::string& stored_name, const LogLine& log,
                      const WranglerPlace& place) {
  QV_TRY_ASSIGN(std::string account, selected_account());
  QV_TRY_ASSIGN(std::string bucket, shared_bucket_name(account));
  const std::string key = r2_object_key(project_name, category, stored_name);
  log(fmt::format("{}Executing R2 object delete. Bucket: {}, Key: {}", log_prefix, bucket, key));
  auto outcome = run_r2_wrangler(r2_delete_arguments(bucket, key, place.location), account, place);
  if (!outcome) {
    std::string text =
        fmt::format("{}Failed to execute wrangler command: {}", log_prefix, outcome.error());
    log(text);
    return fail(std::move(text));
  }
  // Logged before the status is judged, so that a failed run leaves its output in the log too.
  log(fmt::format("{}Wrangler Output Status: {}, stdout: {}, stderr: {}", log_prefix,
                  outcome->status, outcome->standard_output, outcome->standard_error));
  if (!outcome->succeeded()) {
    return fail(fmt::format("R2 deletion failed: {}",
                            storage::trim_unicode_whitespace(outcome->standard_error)));
  }
  return {};
}

}  // namespace

Status delete_file_asset(std::string_view project_name, std::int64_t project_id,
                         std::string_view file_hash, std::string_view extension,
                         std::string_view category, const LogLine& log,
                         const WranglerPlace& place) {
  QV_TRY(check_deletion_arguments(project_name, file_hash, extension, category));
  log(fmt::format("{}Starting deletion of file asset. Project: {}, Hash: {}, Ext: {}, Category: {}",
                  log_prefix, project_name, file_hash, extension, category));
  // Opened before the copy is touched: without the database, nothing is removed.
  QV_TRY_ASSIGN(storage::Connection db,
                storage::open_project_db(project_name, storage::IfMissing::fail));
  // A row that cannot be found is taken for an R2 copy: a stray object must
  // still be removable.
  const StoredCopy copy{project_id, file_hash, extension, category};
  const std::string storage_type =
      find_storage_type(db, copy).value_or(std::string(storage_type_r2));
  // Has to be formed as in the upload, or the copy would not be found under this name.
  const std::string stored_name = stored_file_name(file_hash, extension);
  log(fmt::format("{}Storage type: {}, Filename: {}", log_prefix, storage_type, stored_name));

  if (storage_type == storage_type_r2) {
    QV_TRY(delete_from_r2(project_name, category, stored_name, log, place));
  } else if (auto build_folder = folders::build_dir(project_name)) {
    const fs::path path = *build_folder / "files" / std::string(category) / stored_name;
    log(fmt::format("{}Deleting local file at: {}", log_prefix, path.string()));
    QV_TRY(remove_local_copy(path));
  }

  // The rows go last, because they hold the storage type that tells a repeated deletion where the
  // copy is.
  QV_TRY_ASSIGN(std::int64_t deleted, delete_file_asset_rows(db, copy));
  log(fmt::format("{}Deleted {} record(s) from DB.", log_prefix, deleted));
  return {};
}

}  // namespace quorvane::file_assets
