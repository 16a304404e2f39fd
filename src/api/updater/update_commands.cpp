// The update history and the release installer's download and check.

#include <filesystem>
#include <system_error>

#include "api/updater/commands.hpp"
#include "support/error_texts.hpp"
#include "updater/installer_download.hpp"
#include "updater/update_history.hpp"

namespace quorvane::api::updater {

Result<std::vector<quorvane::updater::AppliedUpdate>> get_applied_updates_history_api(
    CommandContext&) {
  return quorvane::updater::applied_updates();
}

Result<void> record_applied_update_api(CommandContext&, std::string version,
                                       std::string download_url) {
  return quorvane::updater::record_applied_update(version, download_url);
}

// The installer is downloaded and its signature checked, but never run: there
// is no installer of this program for Linux to hand over to, so an authentic
// download ends with a clear refusal instead of a restart.
Result<void> trigger_time_travel_api(CommandContext&, std::string download_url) {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(io_error_text(error));
  if (!executable.has_parent_path()) return fail("Failed to get exe directory");
  QV_TRY(quorvane::updater::download_verified_installer(download_url));
  return fail(std::string(quorvane::updater::unsupported_platform_text));
}

}  // namespace quorvane::api::updater
