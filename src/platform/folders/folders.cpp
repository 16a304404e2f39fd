/*
 * Works out where the application keeps its data and decides which names may become part of a
 * path. Folders are built in layers: an XDG base or its fallback under HOME, the application's own
 * folder, an optional account folder, then a prefixed project folder. Failures travel up through
 * Result, and the checks run before a name is joined, so a project or account name cannot add path
 * levels. The overloads without an account id use the currently selected account.
 */
#include "platform/folders/folders.hpp"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "support/error_texts.hpp"

namespace quorvane::folders {
namespace {

// An environment value usable as a base folder: set, not empty, absolute.
// The XDG rules say a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  // A null pointer means the variable is unset, which must be ruled out before the first character
  // is read.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// With XDG_DATA_HOME=/data the base is /data plus the application's folder; if that is unset,
// empty or relative, HOME=/home/u gives /home/u/.local/share plus the same folder. It fails only
// when neither value is usable.
Result<std::filesystem::path> xdg_base(const char* variable, const char* home_relative) {
  if (auto base = absolute_env(variable)) return *base / application_identifier;
  auto home = absolute_env("HOME");
  if (!home) return fail(std::string(unknown_path_text));
  return *home / home_relative / application_identifier;
}

Result<std::filesystem::path> with_account(Result<std::filesystem::path> base,
                                           std::string_view account_id) {
  if (!base) return base;
  // An empty id means no account: the base itself is the folder, and the id check, which refuses
  // empty text, must not be reached.
  if (account_id.empty()) return base;
  QV_TRY(check_account_id(account_id));
  return *base / account_id;
}

Result<std::filesystem::path> prefixed_folder(Result<std::filesystem::path> account_folder,
                                              std::string_view prefix,
                                              std::string_view project_name) {
  // The name is checked ahead of the folder, so a bad name is the error reported even if the
  // folder failed too.
  QV_TRY(check_project_name(project_name));
  if (!account_folder) return account_folder;
  // Prefix and name are joined as text first, making one folder such as "blog_my-site" and not a
  // "blog_" folder with a child.
  return *account_folder / (std::string(prefix) + std::string(project_name));
}

// Plain range tests keep the answer independent of the locale, unlike std::isalnum.
bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<std::filesystem::path> roaming_dir() {
  return xdg_base("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> local_dir() {
  return xdg_base("XDG_STATE_HOME", ".local/state");
}

Result<std::filesystem::path> cache_dir() {
  return xdg_base("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> roaming_account_dir(std::string_view account_id) {
  return with_account(roaming_dir(), account_id);
}

Result<std::filesystem::path> local_account_dir(std::string_view account_id) {
  return with_account(local_dir(), account_id);
}

Result<std::filesystem::path> roaming_account_dir() {
  return roaming_account_dir(read_selected_account_id());
}

Result<std::filesystem::path> local_account_dir() {
  return local_account_dir(read_selected_account_id());
}

Result<std::filesystem::path> project_dir(std::string_view project_name,
                                          std::string_view account_id) {
  return prefixed_folder(roaming_account_dir(account_id), "blog_", project_name);
}

Result<std::filesystem::path> build_dir(std::string_view project_name,
                                        std::string_view account_id) {
  return prefixed_folder(local_account_dir(account_id), "build_", project_name);
}

Result<std::filesystem::path> project_dir(std::string_view project_name) {
  // Repeats the check made further down so that an invalid name fails before the selected account
  // is read.
  QV_TRY(check_project_name(project_name));
  return project_dir(project_name, read_selected_account_id());
}

Result<std::filesystem::path> build_dir(std::string_view project_name) {
  QV_TRY(check_project_name(project_name));
  return build_dir(project_name, read_selected_account_id());
}

bool is_valid_project_name(std::string_view name) {
  // The one accepted name with an underscore, which the rule below would refuse. By that rule
  // "my-site" and "2go" pass, while "-site" and "MySite" do not.
  if (name == "demo_page") return true;
  if (name.empty() || !is_lower_alnum(name.front())) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

// Wider than the project rule, with capitals, underscores and a leading hyphen allowed, but
// without dots or slashes, so an id stays a single folder name.
bool is_valid_account_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_single_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  // Names such as "a/b" and "a\b" are refused, while dots inside a name are fine.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Status check_project_name(std::string_view name) {
  if (is_valid_project_name(name)) return {};
  return fail(fmt::format("ERR_INVALID_PROJECT_NAME: {}", shown_value(name)));
}

Status check_account_id(std::string_view id) {
  if (is_valid_account_id(id)) return {};
  return fail(fmt::format("ERR_INVALID_ACCOUNT_ID: {}", shown_value(id)));
}

Status check_single_component(std::string_view name) {
  if (is_single_component(name)) return {};
  return fail(fmt::format("ERR_INVALID_FILE_NAME: {}", shown_value(name)));
}

}  // namespace quorvane::folders
