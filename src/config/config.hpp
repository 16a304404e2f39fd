#pragma once
// The system's JSON configuration files:
//   config.json in the application-data folder (the system configuration, with
//   the per-account id maps), config.json in the account folder (the account
//   configuration) and storage_config.json in each project folder.
//
// Every write is crash-safe and serialised per file (see file_io.hpp); a file
// that does not parse is kept as "<name>.corrupt-<timestamp>" before new content
// replaces it. Reads never take a lock: a rename makes every write whole.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/account_config.hpp"
#include "records/config.hpp"
#include "support/result.hpp"

namespace quorvane::config {

// ---- config.json (system configuration) -------------------------------------

// The path of config.json; creates the application-data folder when nothing is
// there. Fails with "unknown path" or the folder creation's display text.
Result<std::filesystem::path> config_json_path();

// The whole record: the default when the file is missing, a folder, not UTF-8
// or does not parse (the next save keeps such a file aside); the display text
// when the file exists but cannot be opened or read.
Result<records::Config> load_system_config();

// Replaces the file with `config`, first keeping aside a file that could not
// be loaded. Keys the record does not declare are dropped.
Status save_system_config(const records::Config& config);

// The four per-account id maps of the record.
enum class IdMap { d1_db_ids, d1_assets_db_ids, kv_namespace_ids, r2_bucket_names };

// The value stored for `account_id` (exact comparison); none on any failure.
std::optional<std::string> lookup_config_id(IdMap map, std::string_view account_id);

// The shared R2 bucket: the name of the bucket the program creates for an
// account, and the one used when none is recorded for it.
inline constexpr std::string_view default_bucket_name = "quorvane-assets";
// The bucket recorded for `account_id`, else `default_bucket_name`; not checked.
std::string bucket_of_account(std::string_view account_id);

// Sets one entry, keeping every other field and entry as read. A file that
// cannot be opened or read is reported and left untouched; a folder in its
// place, or one that is not UTF-8 or does not parse, is kept aside and the
// default record takes its place.
Status store_config_id(IdMap map, std::string_view account_id, std::string value);

// The selected account id, the empty text when none is selected. The folder
// routines read the same key through folders::read_selected_account_id(); this is
// that routine under the configuration's name.
std::string selected_account_id();

// ---- config.json of the account folder (account configuration) ---------------

// Message of a write refused because no account is selected: the account
// configuration would then replace the system configuration, which shares its path.
inline constexpr std::string_view no_account_selected_text =
    "ERR_NO_ACCOUNT_SELECTED: the account configuration is kept only for a selected account";

// The account folder's config.json, creating the account folder when missing.
Result<std::filesystem::path> account_config_path();

// The selected account's record; every field none when no account is selected
// or the file is missing, unreadable or does not parse. Never fails.
records::AccountConfig load_account_config();

// Replaces the selected account's file with `config` (api_token always null).
// Refused with no_account_selected_text while no account is selected.
Status save_account_config(const records::AccountConfig& config);

// Read, change and write of the selected account's record under the file's lock.
Status update_account_config(const std::function<void(records::AccountConfig&)>& change);

// ---- storage_config.json of a project folder --------------------------------

// The project's record; both fields none on any failure. Never fails.
records::ProjectStorageConfig load_project_storage_config(std::string_view project_name);

// Writes both texts unchanged. The project folder is not created: when it is
// missing the write fails with its display text.
Status save_project_storage_config(std::string_view project_name, std::string image_destination,
                                   std::string backup_destination);

}  // namespace quorvane::config
