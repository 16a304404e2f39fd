#include "platform/folders/temporary_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <tuple>
#include <vector>

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;

// The stems of the staging files made with a six-character unique ending.
constexpr std::array<std::string_view, 8> staging_stems = {
    ".restore-",  ".browse-",   ".verify-",   ".pre-restore-",
    ".compress-", ".deployed-", ".download-", ".built-"};
// The copy a publish's build read, kept until that publish records it.
constexpr std::string_view built_copy_name = ".built-copy.db";
constexpr std::string_view journal_ending = "-journal";
constexpr std::size_t unique_ending_length = 6;

bool is_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

bool all_of(std::string_view text, bool (*test)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

// ".restore-Ab12Cd" and its "-journal".
bool is_staging_name(std::string_view name) {
  if (name.ends_with(journal_ending)) name.remove_suffix(journal_ending.size());
  if (name == built_copy_name) return true;
  for (const std::string_view stem : staging_stems) {
    if (!name.starts_with(stem)) continue;
    const std::string_view ending = name.substr(stem.size());
    if (ending.size() == unique_ending_length && all_of(ending, is_alphanumeric)) return true;
  }
  return false;
}

// "." + final name + "." + process id + "-" + hexadecimal + ".part".
bool is_part_name(std::string_view name) {
  constexpr std::string_view ending = ".part";
  if (!name.starts_with('.') || !name.ends_with(ending)) return false;
  name.remove_suffix(ending.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_of(name.substr(dash + 1), is_hex_digit)) return false;
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || dot < 2) return false;
  return all_of(name.substr(dot + 1, dash - dot - 1), is_digit);
}

// "." + final name + ".tmp-" + process id + "-" + counter.
bool is_sibling_name(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  if (!name.starts_with('.')) return false;
  const std::size_t at = name.rfind(marker);
  if (at == std::string_view::npos || at < 2) return false;
  const std::string_view numbers = name.substr(at + marker.size());
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return false;
  return all_of(numbers.substr(0, dash), is_digit) && all_of(numbers.substr(dash + 1), is_digit);
}

class Sweep {
 public:
  explicit Sweep(fs::file_time_type started) : started_(started) {}

  // The files of `folder` itself.
  void folder(const fs::path& path) {
    std::error_code error;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error))
      consider(*entry);
  }

  // The files of `folder` and of every folder under it (links not followed).
  void tree(const fs::path& path) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error))
      consider(*entry);
  }

  std::size_t removed() const { return removed_; }

 private:
  void consider(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (!is_temporary_file_name(name)) return;
    std::error_code error;
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) return;
    const auto changed = entry.last_write_time(error);
    if (error || changed >= started_) return;
    if (fs::remove(entry.path(), error)) ++removed_;
  }

  fs::file_time_type started_;
  std::size_t removed_ = 0;
};

// The folders directly in `path` (links not followed).
std::vector<fs::path> subfolders(const fs::path& path) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) found.push_back(entry->path());
  }
  return found;
}

bool has_prefix(const fs::path& folder, std::string_view prefix) {
  return folder.filename().string().starts_with(prefix);
}

}  // namespace

bool is_temporary_file_name(std::string_view name) {
  return is_staging_name(name) || is_part_name(name) || is_sibling_name(name);
}

std::size_t sweep_temporary_files(const fs::path& roaming, const fs::path& local,
                                  fs::file_time_type started) {
  Sweep sweep(started);
  // The roots, the account folders under them and the sites in either.
  std::vector<fs::path> sites;
  std::vector<fs::path> builds;
  for (const auto& [root, site_prefix, list] :
       {std::tuple{roaming, "blog_", &sites}, std::tuple{local, "build_", &builds}}) {
    sweep.folder(root);
    for (const fs::path& folder : subfolders(root)) {
      if (has_prefix(folder, site_prefix)) {
        list->push_back(folder);
        continue;
      }
      sweep.folder(folder);
      for (const fs::path& inner : subfolders(folder))
        if (has_prefix(inner, site_prefix)) list->push_back(inner);
    }
  }
  for (const fs::path& site : sites) {
    sweep.folder(site);
    sweep.folder(site / "backups");
    sweep.tree(site / "assets");
  }
  for (const fs::path& build : builds) sweep.folder(build / "assets" / "media");
  return sweep.removed();
}

}  // namespace quorvane::folders
