#pragma once
// Which paths the file commands may touch: the two application folders and the
// files the user chose (chosen_files.hpp; those for reading only).
//
// A path is judged by its real location: it must be absolute, hold no ".."
// component, and resolve (symbolic links followed, missing tail components
// appended as written) inside a real application folder. So a link inside the
// folders that points out of them is refused like the path it points at.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::files {

enum class Access { read, write };

// The refusal text: "ERR_PATH_NOT_ALLOWED: {path}".
ErrorText path_not_allowed_text(std::string_view path);

// The real path of `path` when the commands may use it for `access`; the
// refusal text otherwise.
Result<std::filesystem::path> allowed_path(std::string_view path, Access access);

// Whether the commands may use `real` (a real, normal path) for `access`.
bool is_reachable(const std::filesystem::path& real, Access access);

// Whether `real` (a real, normal path) lies inside an application folder.
bool within_application_folder(const std::filesystem::path& real);

}  // namespace quorvane::files
