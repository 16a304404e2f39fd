#include "platform/folders/temporary_files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "support/file_io.hpp"

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;

// ---- Names an older version made ----
//
// Those forms carry no marker, and a person can give a file such a name
// (".vacation.jpg.tmp-2024-06", ".IMG.2024-0001.part"). One is removed only
// where that version wrote it and when what it holds or names is the
// program's own: a staging database or gzip member in a site's folder or its
// backups, or the part of a media file named by its hash. Anything else stays.

// The stems of the staging files made with a six-character unique ending.
constexpr std::array<std::string_view, 8> staging_stems = {
    ".restore-",  ".browse-",   ".verify-",   ".pre-restore-",
    ".compress-", ".deployed-", ".download-", ".built-"};
constexpr std::string_view old_built_copy_name = ".built-copy.db";
constexpr std::string_view journal_ending = "-journal";
constexpr std::size_t unique_ending_length = 6;
constexpr std::size_t asset_hash_length = 16;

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

// ".restore-Ab12Cd", ".built-copy.db" and their "-journal".
bool is_old_staging_name(std::string_view name) {
  if (name.ends_with(journal_ending)) name.remove_suffix(journal_ending.size());
  if (name == old_built_copy_name) return true;
  for (const std::string_view stem : staging_stems) {
    if (!name.starts_with(stem)) continue;
    const std::string_view ending = name.substr(stem.size());
    if (ending.size() == unique_ending_length && all_of(ending, is_alphanumeric)) return true;
  }
  return false;
}

// "." + a media file's name (16 hexadecimal digits first) + "." + process id
// + "-" + hexadecimal + ".part".
bool is_old_media_part_name(std::string_view name) {
  constexpr std::string_view ending = ".part";
  if (!name.starts_with('.') || !name.ends_with(ending)) return false;
  name.remove_prefix(1);
  name.remove_suffix(ending.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_of(name.substr(dash + 1), is_hex_digit)) return false;
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || !all_of(name.substr(dot + 1, dash - dot - 1), is_digit))
    return false;
  const std::string_view final_name = name.substr(0, dot);
  return final_name.size() > asset_hash_length + 1 &&
         all_of(final_name.substr(0, asset_hash_length), is_hex_digit) &&
         (final_name[asset_hash_length] == '.' || final_name[asset_hash_length] == '_');
}

// A library file's name (16 hexadecimal digits, "." and its extension) +
// ".partial-" + process id + "-" + counter.
bool is_old_library_part_name(std::string_view name) {
  constexpr std::string_view marker = ".partial-";
  const std::size_t at = name.rfind(marker);
  if (at == std::string_view::npos) return false;
  const std::string_view final_name = name.substr(0, at);
  const std::string_view numbers = name.substr(at + marker.size());
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || !all_of(numbers.substr(0, dash), is_digit) ||
      !all_of(numbers.substr(dash + 1), is_digit))
    return false;
  return final_name.size() > asset_hash_length + 1 &&
         all_of(final_name.substr(0, asset_hash_length), is_hex_digit) &&
         final_name[asset_hash_length] == '.';
}

// Whether the file starts as a database, a rollback journal or a gzip member
// does; an empty or unreadable file does not.
bool holds_staged_copy(const fs::path& path) {
  constexpr std::string_view database = std::string_view("SQLite format 3\0", 16);
  constexpr std::string_view journal = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
  constexpr std::string_view gzip = "\x1f\x8b";
  std::array<char, 16> head{};
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), head.size());
  const std::string_view read(head.data(), static_cast<std::size_t>(in.gcount()));
  return read.starts_with(database) || read.starts_with(journal) || read.starts_with(gzip);
}

// Which older forms a folder may hold: none (the roots and account folders),
// staging copies (a site's folder and its backups), parts of files named by
// their hash (the media folders and the file library).
enum class FolderKind : std::uint8_t { root, site, media };

bool is_old_leftover(const fs::path& path, FolderKind kind) {
  const std::string name = path.filename().string();
  switch (kind) {
    case FolderKind::root:
      return false;
    case FolderKind::site:
      return is_old_staging_name(name) && holds_staged_copy(path);
    case FolderKind::media:
      return is_old_media_part_name(name) || is_old_library_part_name(name);
  }
  return false;
}

// ---- The sweep ----

// A link named like a folder the sweep enters may lead anywhere, a person's
// pictures included: only a folder itself is entered.
bool is_real_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

class Sweep {
 public:
  explicit Sweep(fs::file_time_type started) : started_(started) {}

  // The files of `folder` itself; nothing when `folder` is a link.
  void folder(const fs::path& path, FolderKind kind) {
    if (!is_real_folder(path)) return;
    std::error_code error;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error))
      consider(*entry, kind);
  }

  // The files of `folder` and of every folder under it; no link is followed,
  // `folder` itself included.
  void tree(const fs::path& path, FolderKind kind) {
    if (!is_real_folder(path)) return;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error))
      consider(*entry, kind);
  }

  std::size_t removed() const { return removed_; }

 private:
  void consider(const fs::directory_entry& entry, FolderKind kind) {
    std::error_code error;
    if (!fs::is_regular_file(entry.symlink_status(error))) return;
    const std::string name = entry.path().filename().string();
    if (!is_temporary_file_name(name) && !is_old_leftover(entry.path(), kind)) return;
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
  return is_program_temporary_name(name);
}

std::size_t sweep_temporary_files(const fs::path& roaming, const fs::path& local,
                                  fs::file_time_type started) {
  Sweep sweep(started);
  // The roots, the account folders under them and the sites in either.
  std::vector<fs::path> sites;
  std::vector<fs::path> builds;
  for (const auto& [root, site_prefix, list] :
       {std::tuple{roaming, "blog_", &sites}, std::tuple{local, "build_", &builds}}) {
    sweep.folder(root, FolderKind::root);
    for (const fs::path& folder : subfolders(root)) {
      if (has_prefix(folder, site_prefix)) {
        list->push_back(folder);
        continue;
      }
      sweep.folder(folder, FolderKind::root);
      for (const fs::path& inner : subfolders(folder))
        if (has_prefix(inner, site_prefix)) list->push_back(inner);
    }
  }
  for (const fs::path& site : sites) {
    sweep.folder(site, FolderKind::site);
    sweep.folder(site / "backups", FolderKind::site);
    sweep.tree(site / "assets", FolderKind::media);
  }
  for (const fs::path& build : builds) {
    if (is_real_folder(build / "assets"))
      sweep.folder(build / "assets" / "media", FolderKind::media);
    sweep.tree(build / "files", FolderKind::media);
  }
  return sweep.removed();
}

}  // namespace quorvane::folders
