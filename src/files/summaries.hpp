#pragma once
// Folder walks that count files. No walk follows a symbolic link (a link is
// neither a folder nor a regular file here), so a link loop cannot make a walk
// endless or lead it out of the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/results.hpp"
#include "support/result.hpp"

namespace quorvane::files {

enum class ExtensionClass { image, audio, video, html, json, css_js, other };

// The extension of a file name: after its last '.', lower-cased; none without a
// '.', or when the only '.' is the first character, or when it is not UTF-8.
// A name ending in '.' has the empty extension.
std::optional<std::string> file_extension(std::string_view name);
ExtensionClass classify_extension(std::string_view extension);

// Adds the html pages (htm, html) below `folder` to `summary`; the first listing
// failure ends the walk and is answered, the counts made so far staying.
Status count_html_pages(const std::filesystem::path& folder, records::AssetsSummary& summary);
// Adds every file with an extension below `folder` to the count of its class.
Status count_folder_assets(const std::filesystem::path& folder, records::AssetsSummary& summary);

// The summary of a build folder: html pages anywhere, media files of
// assets/media by class, sitemap.xml and robots.txt as other.
records::AssetsSummary build_folder_summary(const std::filesystem::path& build_folder);
// count_folder_assets over `path`; all zeros for a missing path or a file.
records::AssetsSummary folder_summary(const std::filesystem::path& path);

// Names of the regular files in `folder`/assets/media, ascending by bytes; empty
// when there is no such folder.
std::vector<std::string> media_file_names(const std::filesystem::path& folder);

struct DirSize {
  std::uint64_t bytes = 0;
  std::uint32_t files = 0;
};
// Total size and number of the regular files below `folder`; zeros when it
// cannot be listed. Never fails.
DirSize dir_size(const std::filesystem::path& folder);

// Removes the build folders of the top-level layout (no account selected) whose
// project no longer exists, never "build_demo_page"; answers the removed names.
// A project is any "blog_" folder at the top level or in an account folder; when
// the application-data folder cannot be listed nothing is removed.
Result<std::vector<std::string>> cleanup_orphan_build_folders();

}  // namespace quorvane::files
