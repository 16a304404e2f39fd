#pragma once
// The plain file-system routines behind the interface's file commands. Every
// path argument must pass files::allowed_path (the application folders, and the
// files picked in the dialog for reading); a refused path answers
// "ERR_PATH_NOT_ALLOWED: {path}" and touches nothing. Failures are the display
// texts of the file system ("... (os error N)").

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/application/application.hpp"
#include "support/result.hpp"

namespace quorvane::files {

// {"config_dir": roaming folder, "cache_dir": local folder}; a folder that
// cannot be resolved is left out. Creates nothing.
json::Value app_paths();

// The whole file as UTF-8 text, or "Failed to read file: {}".
Result<std::string> read_text_file(std::string_view path);
// Creates or replaces the file; the folder must exist. Fails with "Failed to write file: {}".
Status write_text_file(std::string_view path, std::string_view contents);
// Creates the missing parent folders, then creates or replaces the file.
Status write_text_file_with_folders(std::string_view path, std::string_view content);
// Copies `src` over `dest`, making dest's folders; a missing `src` copies nothing
// and succeeds.
Status copy_file(std::string_view src, std::string_view dest);
// Creates the folder with all missing parents; an existing folder is success.
Status create_dir_all(std::string_view path);
// Whether anything is at `path`; false for a refused path or a failed query.
bool file_exists(std::string_view path);

// The project's build folder as text; neither tested nor created.
Result<std::string> project_build_dir(std::string_view name);
// Removes the project folder of the selected account with its content; a missing
// folder is success. `name` must be one folder name.
Status delete_local_project(std::string_view name);

// Shows the open-file dialog; the shell records the chosen file, which the
// commands may then read (chosen_files.hpp).
std::optional<std::string> pick_file(ApplicationHandle& application);

}  // namespace quorvane::files
