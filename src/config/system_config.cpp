/*
 * Keeps the system-wide configuration record and the per-account id maps inside it. Lookups load
 * the whole file and pick one entry; the two writers hold the file's lock while they set aside
 * unusable content and write the complete record again. Reads go without the lock, and the id
 * lookup treats a failed load like a missing entry.
 */
#include <mutex>

#include "config/config.hpp"
#include "config/file_io.hpp"
#include "config/json_file.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::config {
namespace {

// Returns a reference into `config`, so an assignment through it changes the record that is then
// written.
records::TextMap& map_of(records::Config& config, IdMap map) {
  switch (map) {
    case IdMap::d1_db_ids:
      return config.d1_db_ids;
    case IdMap::d1_assets_db_ids:
      return config.d1_assets_db_ids;
    case IdMap::kv_namespace_ids:
      return config.kv_namespace_ids;
    case IdMap::r2_bucket_names:
      break;
  }
  return config.r2_bucket_names;
}

bool reads_as_config(std::string_view text) {
  return records::config_from_json(text).has_value();
}

}  // namespace

Result<std::filesystem::path> config_json_path() {
  QV_TRY_ASSIGN(auto folder, folders::roaming_dir());
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(io_error_text(error));
  }
  return folder / "config.json";
}

Result<records::Config> load_system_config() {
  QV_TRY_ASSIGN(auto path, config_json_path());
  // A file that exists but cannot be read fails here instead of becoming the default, so callers
  // can tell it from a missing one.
  QV_TRY_ASSIGN(auto text, read_config_text(path));
  if (!text) return records::default_config();
  auto config = records::config_from_json(*text);
  if (!config) return records::default_config();
  return std::move(*config);
}

Status save_system_config(const records::Config& config) {
  QV_TRY_ASSIGN(auto path, config_json_path());
  std::lock_guard guard(file_lock(path));
  detail::keep_aside_unless_record(path, reads_as_config);
  return write_file_atomically(path, records::config_to_json(config));
}

std::optional<std::string> lookup_config_id(IdMap map, std::string_view account_id) {
  auto config = load_system_config();
  if (!config) return std::nullopt;
  auto& entries = map_of(*config, map);
  auto found = entries.find(std::string(account_id));
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

std::string bucket_of_account(std::string_view account_id) {
  return lookup_config_id(IdMap::r2_bucket_names, account_id)
      .value_or(std::string(default_bucket_name));
}

Status store_config_id(IdMap map, std::string_view account_id, std::string value) {
  QV_TRY_ASSIGN(auto path, config_json_path());
  std::lock_guard guard(file_lock(path));
  // Comes before the strict read below, which would fail on text that is not UTF-8; once such a
  // file is moved away, the read finds nothing and the default record is used.
  detail::keep_aside_unless_record(path, reads_as_config);
  QV_TRY_ASSIGN(auto text, read_text_if_present(path));
  records::Config config = records::default_config();
  if (text) config = records::config_from_json(*text).value_or(std::move(config));
  map_of(config, map)[std::string(account_id)] = std::move(value);
  // `save_system_config` takes this same non-recursive lock, so it must not be called from here;
  // the write is made directly.
  return write_file_atomically(path, records::config_to_json(config));
}

std::string selected_account_id() {
  return folders::read_selected_account_id();
}

}  // namespace quorvane::config
