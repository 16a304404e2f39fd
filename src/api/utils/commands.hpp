#pragma once
// The command bodies of the utils area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::utils {

Result<bool> check_file_exists(CommandContext& context, std::string path);
Result<std::vector<std::string>> cleanup_all_orphan_caches_api(CommandContext& context);
Result<void> copy_file_command(CommandContext& context, std::string src, std::string dest);
Result<void> create_dir_all_command(CommandContext& context, std::string path);
Result<void> delete_local_project_only(CommandContext& context, std::string name);
Result<json::Value> get_app_paths(CommandContext& context);
Result<records::AssetsSummary> get_build_assets_summary(CommandContext& context, std::string name);
Result<records::AssetsSummary> get_folder_assets_summary_api(CommandContext& context,
                                                             std::string path);
Result<std::vector<std::string>> get_media_files_api(CommandContext& context, std::string name,
                                                     std::optional<bool> is_build);
Result<std::string> get_project_build_dir_api(CommandContext& context, std::string name);
// The largest page the minifier takes, and the largest file
// write_binary_file_command writes (an icon is a few kilobytes). Both commands
// run as tasks; the limits keep one call from holding hundreds of megabytes.
inline constexpr std::size_t largest_minified_page = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t largest_binary_file = std::size_t{16} * 1024 * 1024;
// "ERR_FILE_TOO_LARGE: …": the refusal of more than largest_binary_file bytes,
// by the command or, before it runs, by the reader of its arguments.
std::string binary_file_too_large_text();

// Fails with ERR_PAGE_TOO_LARGE for a page above largest_minified_page.
Result<std::string> minify_html_api(CommandContext& context, std::string html);
// Each page minified as minify_html_api minifies one, in order, in one call:
// a site's build then crosses the bridge once per batch instead of once per
// page. A page that would not stay valid UTF-8 is answered as it came; the
// call fails as a whole with ERR_PAGE_TOO_LARGE when one page is above
// largest_minified_page.
Result<std::vector<std::string>> minify_html_pages_api(CommandContext& context,
                                                       std::vector<std::string> pages);
Result<std::optional<std::string>> pick_file_dialog_api(CommandContext& context);
Result<std::string> read_text_file(CommandContext& context, std::string path);
// The site writer's pages in the site folder `path` that are not in `keep`
// (paths relative to it), removed with the folders they leave empty; answers
// their paths (files/stale_pages.hpp).
Result<std::vector<std::string>> remove_stale_site_pages_api(CommandContext& context,
                                                             std::string path,
                                                             std::vector<std::string> keep);
// Fails with ERR_FILE_TOO_LARGE above largest_binary_file, else as
// write_text_file_command does.
Result<void> write_binary_file_command(CommandContext& context, std::string path,
                                       std::vector<std::uint8_t> contents);
Result<void> write_text_file(CommandContext& context, std::string path, std::string contents);
Result<void> write_text_file_command(CommandContext& context, std::string path,
                                     std::string content);

}  // namespace quorvane::api::utils
