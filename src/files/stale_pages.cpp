#include "files/stale_pages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "files/access.hpp"
#include "files/confined_file.hpp"
#include "support/error_texts.hpp"

namespace quorvane::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view page_name = "index.html";
constexpr std::string_view wrangler_folder = ".wrangler";

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

// Opens the folder `name` inside `parent` (a descriptor, or AT_FDCWD for a
// path); a link there is refused, never followed.
Result<Folder> open_folder(int parent, const char* name) {
  const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return fail(last_os_error_text());
  DIR* folder = ::fdopendir(descriptor);
  if (folder == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return fail(os_error_text(error));
  }
  return Folder(folder);
}

// A name in a folder, with the kind of entry the folder's listing gives
// (DT_UNKNOWN where the file system does not say).
struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// Every entry in `folder` but "." and "..", read before anything is removed.
Result<std::vector<Entry>> entries_in(DIR* folder) {
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
  }
  if (errno != 0) return fail(last_os_error_text());
  return entries;
}

struct Pruning {
  std::unordered_set<std::string> keep;
  std::vector<std::string> removed;
};

// Removes `name` inside `parent`; one already gone counts as removed.
Status remove_entry(int parent, const std::string& name, int flags) {
  if (::unlinkat(parent, name.c_str(), flags) == 0 || errno == ENOENT) return {};
  return fail(last_os_error_text());
}

// A folder the removals emptied goes; one that still holds something stays.
Status remove_if_empty(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return {};
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return {};
  return fail(last_os_error_text());
}

// Walks `folder`, found at `relative` ("" for the site folder); answers
// whether anything below it was removed.
Result<bool> prune(DIR* folder, const std::string& relative, Pruning& pruning) {
  const int here = ::dirfd(folder);
  QV_TRY_ASSIGN(const std::vector<Entry> entries, entries_in(folder));
  bool removed = false;
  for (const auto& [name, type] : entries) {
    // The media folder holds thousands of files and no page: a file whose
    // listing says what it is and that is not named as a page needs no look.
    if ((type == DT_REG || type == DT_LNK) && name != page_name) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat entry {};
    if (::fstatat(here, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(last_os_error_text());
    }
    if (S_ISDIR(entry.st_mode)) {
      if (relative.empty() && name == wrangler_folder) continue;
      QV_TRY_ASSIGN(Folder inner, open_folder(here, name.c_str()));
      QV_TRY_ASSIGN(const bool emptied, prune(inner.get(), path, pruning));
      inner.reset();
      if (!emptied) continue;
      QV_TRY(remove_if_empty(here, name));
      removed = true;
      continue;
    }
    const bool page_file = S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode);
    if (!page_file || name != page_name || pruning.keep.contains(path)) continue;
    QV_TRY(remove_entry(here, name, 0));
    pruning.removed.push_back(path);
    removed = true;
  }
  return removed;
}

}  // namespace

Result<std::vector<std::string>> remove_stale_pages(std::string_view folder,
                                                    const std::vector<std::string>& keep) {
  QV_TRY_ASSIGN(const fs::path real, allowed_path(folder, Access::write));
  std::error_code error;
  if (!fs::exists(fs::symlink_status(real, error))) return std::vector<std::string>{};
  QV_TRY_ASSIGN(Folder root, open_folder(AT_FDCWD, real.c_str()));
  // Judged again by where the opened folder is, which no later link can change.
  QV_TRY_ASSIGN(const fs::path opened, real_location(::dirfd(root.get())));
  if (!is_reachable(opened, Access::write)) return fail(path_not_allowed_text(folder));
  Pruning pruning{std::unordered_set<std::string>(keep.begin(), keep.end()), {}};
  QV_TRY(prune(root.get(), "", pruning));
  std::sort(pruning.removed.begin(), pruning.removed.end());
  return std::move(pruning.removed);
}

}  // namespace quorvane::files
