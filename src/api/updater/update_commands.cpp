// The update history and the replacement of the installation by a release.

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "api/updater/commands.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"
#include "updater/installation.hpp"
#include "updater/release_install.hpp"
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

// The running program's installation is replaced by the release: the archive
// is downloaded beside it and checked, and a launcher started that installs it
// once this process ended and starts the program again. An installation that
// the package manager keeps, or that this user cannot change, is refused
// before anything is downloaded.
Result<void> trigger_time_travel_api(CommandContext& context, std::string download_url) {
  namespace updater = quorvane::updater;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(io_error_text(error));
  if (!executable.has_parent_path()) return fail("Failed to get exe directory");
  QV_TRY_ASSIGN(const updater::Installation installation, updater::installation_of(executable));
  QV_TRY(updater::check_replaceable(installation));
  QV_TRY_ASSIGN(const std::filesystem::path state, folders::local_dir());
  std::filesystem::create_directories(state, error);
  if (error) return fail(io_error_text(error));
  const std::filesystem::path log = state / "updater.log";
  QV_TRY_ASSIGN(const updater::ProcessIdentity self, updater::process_identity(::getpid()));
  QV_TRY_ASSIGN(const updater::UpdateFiles files,
                updater::prepare_update(installation, download_url, self, log));
  if (auto started = updater::start_launcher(files, log); !started) {
    std::filesystem::remove_all(files.work, error);
    return fail(started.error());
  }
  context.application->request_exit(0);
  return {};
}

}  // namespace quorvane::api::updater
