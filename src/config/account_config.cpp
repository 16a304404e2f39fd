/*
 * Loads and rewrites the configuration record of the selected account. A load takes no lock and
 * turns a failure at any step into an empty record. Both writers first resolve the path, which
 * fails while no account is selected, then hold the file's lock until the write has finished.
 */
#include <mutex>

#include "config/config.hpp"
#include "config/file_io.hpp"
#include "config/json_file.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::config {
namespace {

bool reads_as_account_config(std::string_view text) {
  return records::account_config_from_json(text).has_value();
}

// The account folder of `account_id`, made when missing.
Result<std::filesystem::path> account_file(std::string_view account_id) {
  QV_TRY_ASSIGN(auto folder, folders::roaming_account_dir(account_id));
  QV_TRY(create_folders_durably(folder));
  return folder / "config.json";
}

records::AccountConfig read_account_config(const std::filesystem::path& path) {
  auto text = read_config_text(path);
  if (!text || !*text) return {};
  auto config = records::account_config_from_json(**text);
  if (!config) return {};
  return std::move(*config);
}

// The file of the selected account, refusing while none is selected: the path
// would then be the system configuration's.
Result<std::filesystem::path> selected_account_file() {
  auto account_id = selected_account_id();
  if (account_id.empty()) return fail(std::string(no_account_selected_text));
  return account_file(account_id);
}

Status write_account_config(const std::filesystem::path& path, records::AccountConfig config) {
  // `config` is taken by value, so clearing the token here leaves a saving caller's own record as
  // it was while the file is written without the token.
  config.api_token.reset();
  detail::keep_aside_unless_record(path, reads_as_account_config);
  return write_file_atomically(path, records::write_account_config_json(config));
}

}  // namespace

Result<std::filesystem::path> account_config_path() {
  return account_file(selected_account_id());
}

records::AccountConfig load_account_config() {
  auto path = account_config_path();
  if (!path) return {};
  auto config = read_account_config(*path);
  config.api_token.reset();
  return config;
}

Status save_account_config(const records::AccountConfig& config) {
  QV_TRY_ASSIGN(auto path, selected_account_file());
  std::lock_guard guard(file_lock(path));
  return write_account_config(path, config);
}

Status update_account_config(const std::function<void(records::AccountConfig&)>& change) {
  QV_TRY_ASSIGN(auto path, selected_account_file());
  std::lock_guard guard(file_lock(path));
  // Read inside the lock: two updates that both read before either wrote would start from the same
  // record, and the second write would lose the first change.
  auto config = read_account_config(path);
  // The lock held here is not recursive, so `change` must not save or update this same record
  // itself.
  change(config);
  return write_account_config(path, std::move(config));
}

}  // namespace quorvane::config
