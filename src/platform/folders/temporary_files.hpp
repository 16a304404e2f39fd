#pragma once
// The program's own temporary files: the staging copies of restores, checks,
// downloads and published-copy records, the parts of image imports and size
// variants, and the siblings of whole-file writes. Each is renamed into place or
// removed by the step that made it; a program killed meanwhile leaves it
// behind, and these are found again by their names at the next start.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quorvane::folders {

// Whether `name` (a file name, no folder) has the form of one of the program's
// temporary files (temporary_file_name): a marker a person never types.
bool is_temporary_file_name(std::string_view name);

// Removes the temporary files (by name, regular files only, no link followed,
// not even one standing for a site's `assets` or `backups` folder) last
// changed before `started` from the site folders under `roaming` and `local`:
// each site's own folder, its backups and its media folders, each build's
// media and file library, the account folders and the two roots. Names an older version made
// without the marker go only where it made them and when they hold what it wrote there. Files this
// process is still writing are newer than its start and stay; no other program writes there, as one
// program runs per profile (instance_lock.hpp). Failures are ignored: what cannot be removed now is
// tried again at the next start. Answers how many went.
std::size_t sweep_temporary_files(const std::filesystem::path& roaming,
                                  const std::filesystem::path& local,
                                  std::filesystem::file_time_type started);

}  // namespace quorvane::folders
