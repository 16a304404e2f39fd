/*
 * Reads and writes the image and backup destinations kept in a project's folder. A load gives an
 * empty record on any failure, while a save reports a failed folder lookup or write and holds the
 * file's lock from the check of the old content to the write of the new.
 */
#include <mutex>

#include "config/config.hpp"
#include "config/file_io.hpp"
#include "config/json_file.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::config {
namespace {

constexpr const char* storage_file_name = "storage_config.json";

bool reads_as_storage_config(std::string_view text) {
  return records::project_storage_config_from_json(text).has_value();
}

}  // namespace

records::ProjectStorageConfig load_project_storage_config(std::string_view project_name) {
  auto folder = folders::project_dir(project_name);
  if (!folder) return {};
  auto text = read_config_text(*folder / storage_file_name);
  if (!text || !*text) return {};
  auto config = records::project_storage_config_from_json(**text);
  if (!config) return {};
  return std::move(*config);
}

Status save_project_storage_config(std::string_view project_name, std::string image_destination,
                                   std::string backup_destination) {
  QV_TRY_ASSIGN(auto folder, folders::project_dir(project_name));
  auto path = folder / storage_file_name;
  // Filled by position: the record's first field takes the image destination and its second the
  // backup destination.
  records::ProjectStorageConfig config{std::move(image_destination), std::move(backup_destination)};
  std::lock_guard guard(file_lock(path));
  detail::keep_aside_unless_record(path, reads_as_storage_config);
  return write_file_atomically(path, records::write_project_storage_config_json(config));
}

}  // namespace quorvane::config
