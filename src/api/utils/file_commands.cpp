// The file-system commands and the folder summaries.

#include <fmt/format.h>

#include "api/utils/commands.hpp"
#include "files/access.hpp"
#include "files/file_commands.hpp"
#include "files/html_minifier.hpp"
#include "files/stale_pages.hpp"
#include "files/summaries.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::api::utils {
namespace {

// Turns the byte limits into the figure shown in the refusals: 16 * 1024 * 1024 / mebibyte gives
// 16. The division drops any remainder, so a limit that is not a whole number of MiB would be
// shown too low.
constexpr std::size_t mebibyte = 1024 * 1024;

// Counts bytes, not characters. A page of exactly 16777216 bytes passes and one of 16777217 is
// refused.
Status check_page_size(std::string_view page) {
  if (page.size() <= largest_minified_page) return {};
  return fail(
      fmt::format("ERR_PAGE_TOO_LARGE: a page of {} bytes is more than the {} MiB the "
                  "minifier takes",
                  page.size(), largest_minified_page / mebibyte));
}

}  // namespace

Result<bool> check_file_exists(CommandContext&, std::string path) {
  return files::file_exists(path);
}

Result<std::vector<std::string>> cleanup_all_orphan_caches_api(CommandContext&) {
  return files::cleanup_orphan_build_folders();
}

Result<void> copy_file_command(CommandContext&, std::string src, std::string dest) {
  return files::copy_file(src, dest);
}

Result<void> create_dir_all_command(CommandContext&, std::string path) {
  return files::create_dir_all(path);
}

Result<void> delete_local_project_only(CommandContext&, std::string name) {
  return files::delete_local_project(name);
}

Result<json::Value> get_app_paths(CommandContext&) {
  // A default-constructed Result already holds a Value, which is what the assignment through
  // *paths relies on.
  Result<json::Value> paths;
  *paths = files::app_paths();
  return paths;
}

Result<records::AssetsSummary> get_build_assets_summary(CommandContext&, std::string name) {
  // A name that yields no build folder fails the call here, unlike the folder summary below, which
  // answers an empty summary for a refused path.
  QV_TRY_ASSIGN(auto folder, folders::build_dir(name));
  return files::build_folder_summary(folder);
}

// Any folder the interface names, as long as it lies in the application folders;
// a refused path counts nothing, as a missing one does.
Result<records::AssetsSummary> get_folder_assets_summary_api(CommandContext&, std::string path) {
  // The count runs on the path this check answers, not on the raw argument.
  auto folder = files::allowed_path(path, files::Access::read);
  if (!folder) return records::AssetsSummary{};
  return files::folder_summary(*folder);
}

Result<std::vector<std::string>> get_media_files_api(CommandContext&, std::string name,
                                                     std::optional<bool> is_build) {
  // A missing is_build means the project folder, the same as false.
  auto folder = is_build.value_or(false) ? folders::build_dir(name) : folders::project_dir(name);
  if (!folder) return fail(folder.error());
  return files::media_file_names(*folder);
}

Result<std::string> get_project_build_dir_api(CommandContext&, std::string name) {
  return files::project_build_dir(name);
}

Result<std::string> minify_html_api(CommandContext&, std::string html) {
  QV_TRY(check_page_size(html));
  return files::minify_html_or_original(html);
}

Result<std::vector<std::string>> minify_html_pages_api(CommandContext&,
                                                       std::vector<std::string> pages) {
  // Every page is measured before the first is minified, so one oversized page at the end of a
  // batch fails the call before any minifying is done.
  for (const std::string& page : pages) QV_TRY(check_page_size(page));
  // Each result replaces its own input, so the answer has as many pages as the call and page i
  // still belongs to input i.
  for (std::string& page : pages) page = files::minify_html_or_original(page);
  return pages;
}

Result<std::optional<std::string>> pick_file_dialog_api(CommandContext& context) {
  // Without an application there is nothing to pass by reference to pick_file; the answer is then
  // a successful null, not an error.
  if (!context.application) return std::optional<std::string>();
  return files::pick_file(*context.application);
}

Result<std::string> read_text_file(CommandContext&, std::string path) {
  return files::read_text_file(path);
}

Result<std::vector<std::string>> remove_stale_site_pages_api(CommandContext&, std::string path,
                                                             std::vector<std::string> keep) {
  return files::remove_stale_pages(path, keep);
}

// States only the limit and takes no size, so it can also be used where the full size is not known
// yet.
std::string binary_file_too_large_text() {
  return fmt::format("ERR_FILE_TOO_LARGE: the file is more than the {} MiB this command writes",
                     largest_binary_file / mebibyte);
}

// Bytes that must arrive unchanged (an icon), which the text commands cannot
// carry; the same confinement and folder creation as the text write.
Result<void> write_binary_file_command(CommandContext&, std::string path,
                                       std::vector<std::uint8_t> contents) {
  if (contents.size() > largest_binary_file) return fail(binary_file_too_large_text());
  // A view over the caller's bytes, without a copy. It carries its length, so zero bytes inside an
  // icon do not cut the file short, and contents outlives the write.
  const std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());
  return files::write_text_file_with_folders(path, bytes);
}

Result<void> write_text_file(CommandContext&, std::string path, std::string contents) {
  return files::write_text_file(path, contents);
}

// Shares its writer with write_binary_file_command, so a change to that writer's path or folder
// handling reaches both.
Result<void> write_text_file_command(CommandContext&, std::string path, std::string content) {
  return files::write_text_file_with_folders(path, content);
}

}  // namespace quorvane::api::utils
