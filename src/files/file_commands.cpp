#include "files/file_commands.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "files/access.hpp"
#include "files/confined_file.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/utf8.hpp"

namespace quorvane::files {
namespace {

// Folder paths are UTF-8 bytes on Linux already; a name that is not UTF-8 would
// need replacing, which only matters for display.
std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

Status create_parent(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return fail(io_error_text(error));
  return {};
}

// The site folder's marker of a complete write: the next publish skips the
// pages it vouches for, so they must be whole on the disk before it names
// them. The pages are written without a flush each (thousands of them); the
// file system is flushed once before a marker that vouches, and the marker
// itself (the empty one of a write under way too) is whole or absent.
constexpr std::string_view written_marker_folder = ".wrangler";
constexpr std::string_view written_marker_name = "quorvane-written-site";

bool is_written_marker(const std::filesystem::path& path) {
  return path.filename() == written_marker_name &&
         path.parent_path().filename() == written_marker_folder;
}

Status write_written_marker(const std::filesystem::path& path, std::string_view token) {
  if (!token.empty()) QV_TRY(sync_file_system(path.parent_path()));
  return write_confined_durably(
      path, std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
}

Status write_site_file(const std::filesystem::path& path, std::string_view contents) {
  if (is_written_marker(path)) return write_written_marker(path, contents);
  return write_confined(path, contents);
}

}  // namespace

json::Value app_paths() {
  json::Value paths(json::Object{});
  if (auto roaming = folders::roaming_dir()) {
    paths.as_object().emplace("config_dir", path_text(*roaming));
  }
  if (auto local = folders::local_dir()) paths.as_object().emplace("cache_dir", path_text(*local));
  return paths;
}

Result<std::string> read_text_file(std::string_view path) {
  auto real = allowed_path(path, Access::read);
  if (!real) return fail(fmt::format("Failed to read file: {}", real.error()));
  auto bytes = read_confined(*real);
  if (!bytes) return fail(fmt::format("Failed to read file: {}", bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text)) return fail(fmt::format("Failed to read file: {}", invalid_utf8_text));
  return text;
}

Status write_text_file(std::string_view path, std::string_view contents) {
  auto real = allowed_path(path, Access::write);
  if (!real) return fail(fmt::format("Failed to write file: {}", real.error()));
  auto written = write_site_file(*real, contents);
  if (!written) return fail(fmt::format("Failed to write file: {}", written.error()));
  return {};
}

Status write_text_file_with_folders(std::string_view path, std::string_view content) {
  QV_TRY_ASSIGN(auto real, allowed_path(path, Access::write));
  QV_TRY(create_parent(real));
  return write_site_file(real, content);
}

Status copy_file(std::string_view src, std::string_view dest) {
  QV_TRY_ASSIGN(auto from, allowed_path(src, Access::read));
  QV_TRY_ASSIGN(auto to, allowed_path(dest, Access::write));
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(from, error))) return {};
  QV_TRY_ASSIGN(const auto bytes, read_confined(from));
  QV_TRY(create_parent(to));
  return write_confined(to, bytes);
}

Status create_dir_all(std::string_view path) {
  QV_TRY_ASSIGN(auto real, allowed_path(path, Access::write));
  std::error_code error;
  std::filesystem::create_directories(real, error);
  if (error) return fail(io_error_text(error));
  return {};
}

bool file_exists(std::string_view path) {
  auto real = allowed_path(path, Access::read);
  if (!real) return false;
  std::error_code error;
  return std::filesystem::exists(*real, error);
}

Result<std::string> project_build_dir(std::string_view name) {
  QV_TRY_ASSIGN(auto folder, folders::build_dir(name));
  return path_text(folder);
}

Status delete_local_project(std::string_view name) {
  if (!folders::is_single_component(name)) {
    return fail(fmt::format("ERR_INVALID_PROJECT_NAME: {}", shown_value(name)));
  }
  QV_TRY_ASSIGN(auto folder, folders::project_dir(name));
  std::error_code error;
  auto status = std::filesystem::symlink_status(folder, error);
  if (!std::filesystem::exists(status)) return {};
  // remove_all removes a link itself, never what it points at.
  std::filesystem::remove_all(folder, error);
  if (error) return fail(io_error_text(error));
  return {};
}

std::optional<std::string> pick_file(ApplicationHandle& application) {
  return application.pick_file({});
}

}  // namespace quorvane::files
