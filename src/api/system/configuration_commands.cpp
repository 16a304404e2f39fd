// The system configuration, the credential-store commands and the project's
// Worker token.

#include <fmt/format.h>

#include "api/system/commands.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::api::system {
namespace {

// An absent or empty value removes the entry; a failed removal is reported,
// never answered as success.
Status store_or_delete(std::string_view entry, const std::optional<std::string>& value) {
  if (!value || value->empty()) return secrets::delete_secure_key(entry);
  return secrets::set_secure_key(entry, *value);
}

// A full or read-only data folder (or a file in its place): the person must
// learn which folder, or nothing they do on the first screen can work.
std::string data_folder_failure(std::string_view detail) {
  const auto folder = folders::roaming_dir();
  return fmt::format("ERR_DATA_FOLDER_NOT_WRITABLE: {}: {}",
                     folder ? folder->string() : "unknown path", detail);
}

}  // namespace

Result<std::optional<std::string>> load_project_api_token_api(CommandContext&,
                                                              std::string project_name) {
  return secrets::load_project_api_token_api(project_name);
}

Result<std::optional<std::string>> load_r2_bucket_name_command(CommandContext&,
                                                               std::string account_id) {
  return config::lookup_config_id(config::IdMap::r2_bucket_names, account_id);
}

Result<bool> load_secure_key_status_api(CommandContext&, std::string key_id) {
  QV_TRY_ASSIGN(auto value, secrets::get_secure_key(key_id));
  return value.has_value() && !value->empty();
}

Result<records::Config> load_system_config_command(CommandContext&) {
  auto loaded = config::load_system_config();
  if (!loaded) return fail(data_folder_failure(loaded.error()));
  return loaded;
}

Result<void> save_project_api_token_api(CommandContext&, std::string project_name,
                                        std::optional<std::string> token) {
  return store_or_delete(secrets::project_token_entry(project_name), token);
}

Result<void> save_secure_key_api(CommandContext&, std::string key_id,
                                 std::optional<std::string> value) {
  return store_or_delete(key_id, value);
}

Result<void> save_system_config_command(CommandContext&, records::Config cfg) {
  const Status saved = config::save_system_config(cfg);
  if (!saved) return fail(data_folder_failure(saved.error()));
  return {};
}

}  // namespace quorvane::api::system
