#pragma once
// Which local files the asset address scheme may show: files inside the two
// application folders, and files the user picked in the open-file dialog.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

// The address of a local file: "asset://localhost/" followed by the whole path
// percent-encoded, as the page script's convertFileSrc writes it.
std::string asset_address(std::string_view absolute_path);

// The file path that an asset request's URL path names: percent-decoded; none
// when it is not absolute or holds an encoded NUL.
std::optional<std::filesystem::path> path_of_asset_request(std::string_view url_path);

class AssetScope {
 public:
  // `roots`: the folders whose files may be shown; resolved again on each
  // request, since they may be created while the program runs.
  explicit AssetScope(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // Allows one more file (a file the user picked in the dialog).
  void allow_file(const std::filesystem::path& path);

  // The real path of `requested` when it is a regular file inside the scope,
  // after every symbolic link and ".." is resolved; none otherwise.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  std::vector<std::filesystem::path> roots_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> picked_;
};

}  // namespace quorvane::shell
