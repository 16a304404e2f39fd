// Publishing the generated site and installing the project's Worker token.

#include "api/publishing/commands.hpp"
#include "deploy/wrangler_deployment.hpp"
#include "records/records.hpp"

namespace quorvane::api::publishing {

Result<std::string> deploy_wrangler_api(CommandContext& context, std::string current_dir,
                                        std::string account_id) {
  // A window that is gone does not stop the deployment.
  auto progress = [application = context.application](const records::WorkProgress& sent) {
    if (application) application->emit(deploy::deploy_progress_event, records::to_json(sent));
  };
  return deploy::deploy_worker_site(current_dir, account_id, progress);
}

Result<std::string> set_wrangler_secret_api(CommandContext&, std::string current_dir,
                                            std::string project_name, std::string secret_value) {
  return deploy::set_worker_secret(current_dir, project_name, secret_value);
}

}  // namespace quorvane::api::publishing
