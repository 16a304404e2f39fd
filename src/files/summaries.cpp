/*
 * Counts and measures files in project and build folders, and removes build folders that no
 * project claims. The walks go through for_each_entry, which hands each entry to a visitor
 * together with its own type, links unfollowed, and stops at the first failure. File names are
 * turned into a class by file_extension and classify_extension, and add() books that class in the
 * summary. The counting walks pass failures up, while the summary functions drop them and answer
 * what was counted so far. The cleanup is stricter: it gathers the project names first and gives
 * up if a listing fails on the way.
 */
#include "files/summaries.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "config/file_io.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"

namespace quorvane::files {
namespace {

namespace fs = std::filesystem;

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// The entry's own type: a link is reported as a link, never as its target.
fs::file_type own_type(const fs::directory_entry& entry) {
  // A failed query gives unknown, which the visitors treat as neither folder nor file, so the
  // entry is passed over and the walk goes on.
  std::error_code error;
  auto status = entry.symlink_status(error);
  return error ? fs::file_type::unknown : status.type();
}

// On an error the status has a type other than directory, so a missing or unreadable path is
// simply not a folder.
bool is_real_folder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool is_real_file(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// Visits the entries of `folder`: `visit(entry, type)` answers a Status that
// stops the walk; a listing failure is answered.
template <class Visit>
Status for_each_entry(const fs::path& folder, Visit visit) {
  // The error_code forms turn listing failures into a Status where the plain forms would throw.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(io_error_text(error));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail(io_error_text(error));
    QV_TRY(visit(*it, own_type(*it)));
  }
  // A failed increment can leave the iterator at the end, which stops the loop before its own
  // check runs; without this test a broken listing would pass for a complete one.
  if (error) return fail(io_error_text(error));
  return {};
}

// Raises the class count and the total together, so the total stays the sum of the classes as long
// as counts are changed only through here.
void add(records::AssetsSummary& summary, ExtensionClass kind) {
  switch (kind) {
    case ExtensionClass::image:
      ++summary.image;
      break;
    case ExtensionClass::audio:
      ++summary.audio;
      break;
    case ExtensionClass::video:
      ++summary.video;
      break;
    case ExtensionClass::html:
      ++summary.html;
      break;
    case ExtensionClass::json:
      ++summary.json;
      break;
    case ExtensionClass::css_js:
      ++summary.css_js;
      break;
    case ExtensionClass::other:
      ++summary.other;
      break;
  }
  ++summary.total;
}

// No extension means no class, which differs from `other`: "README" is not counted at all, while
// "notes.zip" and "notes." count as other.
std::optional<ExtensionClass> class_of_file(const fs::path& path) {
  auto extension = file_extension(path.filename().string());
  if (!extension) return std::nullopt;
  return classify_extension(*extension);
}

// Removes every leading repetition of `prefix`.
std::string_view strip_repeated(std::string_view name, std::string_view prefix) {
  while (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return name;
}

// The project names of the "blog_" folders directly in `folder`.
Status collect_projects(const fs::path& folder, std::set<std::string>& names) {
  return for_each_entry(folder,
                        [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
                          if (type != fs::file_type::directory) return {};
                          auto name = entry.path().filename().string();
                          // The name is checked as UTF-8 here and again for build folders in the
                          // cleanup, so names that fail it take no part on either side.
                          if (!config::is_valid_utf8(name) || !name.starts_with("blog_")) return {};
                          // "blog_blog_x" gives "x", and a folder named just "blog_" gives
                          // nothing. The view points into `name`, hence the copy into the set.
                          auto project = strip_repeated(name, "blog_");
                          if (!project.empty()) names.insert(std::string(project));
                          return {};
                        });
}

}  // namespace

std::optional<std::string> file_extension(std::string_view name) {
  // Only the last dot counts: "a.tar.GZ" gives "gz", ".a.png" gives "png", and ".profile" gives
  // none because its last dot is at index 0.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto extension = name.substr(dot + 1);
  if (!config::is_valid_utf8(extension)) return std::nullopt;
  std::string out(extension);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects the form file_extension answers, lower case and without the dot; "PNG" or ".png" would
// fall through to other.
ExtensionClass classify_extension(std::string_view e) {
  if (is_one_of(e, {"jpeg", "webp", "avif", "png", "jpg", "gif", "svg", "ico"})) {
    return ExtensionClass::image;
  }
  if (is_one_of(e, {"mp3", "wav", "ogg", "m4a", "aac"})) return ExtensionClass::audio;
  if (is_one_of(e, {"webm", "mp4", "mov"})) return ExtensionClass::video;
  if (is_one_of(e, {"htm", "html"})) return ExtensionClass::html;
  if (e == "json") return ExtensionClass::json;
  if (is_one_of(e, {"css", "js"})) return ExtensionClass::css_js;
  return ExtensionClass::other;
}

Status count_html_pages(const fs::path& folder, records::AssetsSummary& summary) {
  // A missing folder, a file or a link adds nothing and is success, so callers need not test
  // first. The recursion passes through this check again for each sub-folder.
  if (!is_real_folder(folder)) return {};
  return for_each_entry(folder,
                        [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
                          if (type == fs::file_type::directory)
                            return count_html_pages(entry.path(), summary);
                          if (type != fs::file_type::regular) return {};
                          // An empty optional never equals a class, so files without an extension
                          // drop out here.
                          if (class_of_file(entry.path()) == ExtensionClass::html)
                            add(summary, ExtensionClass::html);
                          return {};
                        });
}

// Recurses like count_html_pages: a failure deep in the tree travels up through each visitor and
// ends the whole walk, with the counts made before it left in `summary`.
Status count_folder_assets(const fs::path& folder, records::AssetsSummary& summary) {
  if (!is_real_folder(folder)) return {};
  return for_each_entry(folder,
                        [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
                          if (type == fs::file_type::directory)
                            return count_folder_assets(entry.path(), summary);
                          if (type != fs::file_type::regular) return {};
                          if (auto kind = class_of_file(entry.path())) add(summary, *kind);
                          return {};
                        });
}

records::AssetsSummary build_folder_summary(const fs::path& build_folder) {
  records::AssetsSummary summary;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(build_folder, error))) return summary;
  (void)count_html_pages(build_folder, summary);
  auto media = build_folder / "assets" / "media";
  if (is_real_folder(media)) {
    // Entries that cannot be read are skipped; sub-folders are not entered.
    (void)for_each_entry(media,
                         [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
                           // Only the three media classes are taken here. An html file under
                           // assets/media was already counted by the walk above and would
                           // otherwise be counted twice.
                           if (type != fs::file_type::regular) return {};
                           auto kind = class_of_file(entry.path());
                           if (kind == ExtensionClass::image || kind == ExtensionClass::audio ||
                               kind == ExtensionClass::video) {
                             add(summary, *kind);
                           }
                           return {};
                         });
  }
  // Looked for directly in the build folder; files of the same name further down are not counted.
  for (const char* name : {"sitemap.xml", "robots.txt"}) {
    if (is_real_file(build_folder / name)) add(summary, ExtensionClass::other);
  }
  return summary;
}

// The status is dropped, so a walk that broke off gives partial counts that look no different from
// complete ones.
records::AssetsSummary folder_summary(const fs::path& path) {
  records::AssetsSummary summary;
  (void)count_folder_assets(path, summary);
  return summary;
}

std::vector<std::string> media_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  auto media = folder / "assets" / "media";
  if (!is_real_folder(media)) return names;
  (void)for_each_entry(media, [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
    auto name = entry.path().filename().string();
    // Names that are not UTF-8 are left out, so the list can be shorter than the number of files
    // in the folder.
    if (type == fs::file_type::regular && config::is_valid_utf8(name)) names.push_back(name);
    return {};
  });
  std::sort(names.begin(), names.end());  // std::string compares as unsigned bytes
  return names;
}

// Adds up the tree from the bottom: a folder with a 10-byte file and a sub-folder holding a 5-byte
// file gives 15 bytes and 2 files. A sub-folder that cannot be listed adds what was read of it,
// possibly nothing.
DirSize dir_size(const fs::path& folder) {
  DirSize total;
  (void)for_each_entry(folder, [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
    if (type == fs::file_type::directory) {
      auto inner = dir_size(entry.path());
      total.bytes += inner.bytes;
      total.files += inner.files;
    } else if (type == fs::file_type::regular) {
      std::error_code error;
      auto size = entry.file_size(error);
      // A file whose size cannot be read is left out of both numbers, so `files` counts just the
      // files that `bytes` covers.
      if (!error) {
        total.bytes += size;
        ++total.files;
      }
    }
    return {};
  });
  return total;
}

Result<std::vector<std::string>> cleanup_orphan_build_folders() {
  QV_TRY_ASSIGN(auto roaming, folders::roaming_dir());
  QV_TRY_ASSIGN(auto local, folders::local_dir());
  // Project names without their prefix, from the top level and all account folders together. A
  // project in one account therefore also keeps the top-level build folder of the same name.
  std::set<std::string> projects;
  std::vector<std::string> removed;
  if (is_real_folder(roaming)) {
    // Without the full list of projects nothing may go.
    if (!collect_projects(roaming, projects)) return removed;
    // The visitor hands on the status of collect_projects, so one account folder that cannot be
    // listed fails the whole walk, and the function returns before anything is removed.
    auto accounts = for_each_entry(
        roaming, [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
          auto name = entry.path().filename().string();
          if (type != fs::file_type::directory || !folders::is_valid_account_id(name)) return {};
          return collect_projects(entry.path(), projects);
        });
    if (!accounts) return removed;
  }
  if (!is_real_folder(local)) return removed;
  (void)for_each_entry(local, [&](const fs::directory_entry& entry, fs::file_type type) -> Status {
    auto name = entry.path().filename().string();
    if (type != fs::file_type::directory || !config::is_valid_utf8(name) ||
        !name.starts_with("build_")) {
      return {};
    }
    auto project = std::string(strip_repeated(name, "build_"));
    // Both sides are compared in stripped form: "build_x" and "build_build_x" each look up "x" and
    // stay while a "blog_x" folder exists. A bare "build_" names no project and is left alone.
    if (project.empty() || projects.contains(project) || project == "demo_page") return {};
    std::error_code error;
    fs::remove_all(entry.path(), error);
    // Only complete removals are reported, under the full folder name. A failed one is passed over
    // silently and the walk goes on to the next folder.
    if (!error) removed.push_back(name);
    return {};
  });
  return removed;
}

}  // namespace quorvane::files
