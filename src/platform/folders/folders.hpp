#pragma once
// Where the system keeps its files on Linux.
//
// The application-data folder (roaming) and the local data folder live under
// the XDG base folders; each holds one folder per selected Cloudflare account,
// and that holds the project folders ("blog_<name>", roaming) and the build
// folders ("build_<name>", local). Nothing here creates a folder: callers that
// need one make it themselves. Every routine resolves anew on each call.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::folders {

inline constexpr std::string_view application_identifier = "com.quorvane.app";

// `${XDG_DATA_HOME:-$HOME/.local/share}/com.quorvane.app`. A relative or empty
// XDG value is ignored; a missing or relative HOME then fails with "unknown path".
Result<std::filesystem::path> roaming_dir();
// `${XDG_STATE_HOME:-$HOME/.local/state}/com.quorvane.app`, with the same rules.
// Not the cache folder: build folders hold file assets that exist nowhere else.
Result<std::filesystem::path> local_dir();
// `${XDG_CACHE_HOME:-$HOME/.cache}/com.quorvane.app`, with the same rules: only
// what can be made again (the tools' caches) lives there.
Result<std::filesystem::path> cache_dir();

// The selected account id of `config.json` in the roaming folder; the empty text
// when none is selected or the file cannot be used. Never fails, writes nothing.
// The one place that reads the selection: every folder routine below goes
// through it.
std::string read_selected_account_id();

// Base folder plus the account id as one more folder when it is not empty.
// Fails when the id could lead out of the folder structure.
Result<std::filesystem::path> roaming_account_dir();
Result<std::filesystem::path> local_account_dir();
Result<std::filesystem::path> roaming_account_dir(std::string_view account_id);
Result<std::filesystem::path> local_account_dir(std::string_view account_id);

// The project folder (roaming account folder + "blog_<name>") and the build folder
// (local account folder + "build_<name>"). The name is checked first, so nothing
// outside the structure is ever named; the folder's existence is not checked.
Result<std::filesystem::path> project_dir(std::string_view project_name);
Result<std::filesystem::path> build_dir(std::string_view project_name);
Result<std::filesystem::path> project_dir(std::string_view project_name,
                                          std::string_view account_id);
Result<std::filesystem::path> build_dir(std::string_view project_name, std::string_view account_id);

// Name checks where names reach paths.
// A project name: `^[a-z0-9][a-z0-9-]*$`, or exactly "demo_page".
bool is_valid_project_name(std::string_view name);
// An account id: `^[A-Za-z0-9_-]+$`.
bool is_valid_account_id(std::string_view id);
// A file or folder name that is exactly one path component: not empty, no '/',
// '\\' or NUL, and neither "." nor "..".
bool is_single_component(std::string_view name);

// The same checks answering the error texts that the commands pass on.
Status check_project_name(std::string_view name);
Status check_account_id(std::string_view id);
Status check_single_component(std::string_view name);

}  // namespace quorvane::folders
