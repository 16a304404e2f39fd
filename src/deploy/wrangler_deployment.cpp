#include "deploy/wrangler_deployment.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "cloud/wrangler_run.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> deployment_own_files = {"index.js", "wrangler.toml",
                                                                  ".wrangler"};

// A blank folder argument means the program's own working folder; otherwise the
// folder is used exactly as passed, blanks included.
std::optional<fs::path> working_folder_of(std::string_view current_dir) {
  if (storage::trim_unicode_whitespace(current_dir).empty()) return std::nullopt;
  return fs::path(std::string(current_dir));
}

// The folder the tool will run in, which must be there: wrangler would
// otherwise fail in the child with a less helpful text.
Result<fs::path> existing_site_folder(const std::optional<fs::path>& folder) {
  std::error_code error;
  const fs::path site_folder = folder ? *folder : fs::current_path(error);
  if (!error && !fs::is_directory(site_folder, error) && !error)
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error)
    return fail(fmt::format("Deployment command execution failed: {}", io_error_text(error)));
  return site_folder;
}

bool lists_entry(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
    std::string_view entry = storage::trim_unicode_whitespace(line);
    if (entry.starts_with('/')) entry.remove_prefix(1);
    if (entry.ends_with('/')) entry.remove_suffix(1);
    return entry == name;
  });
}

}  // namespace

Status check_assets_ignore(const fs::path& site_folder) {
  std::ifstream file(site_folder / assets_ignore_file_name);
  if (!file)
    return fail(
        fmt::format("ERR_ASSETSIGNORE_MISSING: {} has no {}; the site's index.js and "
                    "wrangler.toml would be served publicly",
                    site_folder.string(), assets_ignore_file_name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::vector<std::string_view> missing;
  for (std::string_view name : deployment_own_files)
    if (!lists_entry(lines, name)) missing.push_back(name);
  if (missing.empty()) return {};
  return fail(fmt::format("ERR_ASSETSIGNORE_MISSING: {} in {} does not list {}",
                          assets_ignore_file_name, site_folder.string(), fmt::join(missing, ", ")));
}

Result<std::string> deploy_worker_site(std::string_view current_dir, std::string_view account_id) {
  const std::optional<fs::path> folder = working_folder_of(current_dir);
  QV_TRY_ASSIGN(const fs::path site_folder, existing_site_folder(folder));
  QV_TRY(check_assets_ignore(site_folder));

  const bool blank = storage::trim_unicode_whitespace(account_id).empty();
  auto outcome =
      cloud::run_wrangler({.arguments = {"deploy"},
                           .scope = blank ? cloud::AccountScope::none : cloud::AccountScope::always,
                           .account_id = std::string(account_id),
                           .working_folder = folder});
  if (!outcome)
    return fail(fmt::format("Deployment command execution failed: {}", outcome.error()));
  if (outcome->succeeded()) return std::move(outcome->standard_output);
  return fail(
      fmt::format("Deployment error:\n{}\n{}", outcome->standard_output, outcome->standard_error));
}

Result<std::string> set_worker_secret(std::string_view current_dir, std::string_view project_name,
                                      std::string_view secret_value) {
  // The name becomes an argument of wrangler: a value starting with "-" would be
  // read as an option.
  QV_TRY(folders::check_project_name(project_name));
  // With two or more accounts wrangler refuses to guess: the selected account
  // is named. Without one, an account the program was started with stays.
  const std::string account_id = config::selected_account_id();
  if (!account_id.empty()) QV_TRY(folders::check_account_id(account_id));
  auto outcome = cloud::run_wrangler(
      {.arguments = {"secret", "put", "API_SECRET_TOKEN", "--name", std::string(project_name)},
       .scope = cloud::AccountScope::given,
       .account_id = account_id,
       .working_folder = working_folder_of(current_dir),
       .standard_input = std::string(secret_value),
       .fed_input = cloud::FedInput::secret});
  if (!outcome) return fail(fmt::format("Secret set spawn failed: {}", outcome.error()));
  if (outcome->succeeded()) return mask_secrets(outcome->standard_output);
  return fail(fmt::format("Secret set error: {}", mask_secrets(outcome->standard_error)));
}

}  // namespace quorvane::deploy
