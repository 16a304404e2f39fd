// Publishing the generated site and installing the project's Worker token.

#include "api/publishing/commands.hpp"
#include "deploy/wrangler_deployment.hpp"

namespace quorvane::api::publishing {

Result<std::string> deploy_wrangler_api(CommandContext&, std::string current_dir,
                                        std::string account_id) {
  return deploy::deploy_worker_site(current_dir, account_id);
}

Result<std::string> set_wrangler_secret_api(CommandContext&, std::string current_dir,
                                            std::string project_name, std::string secret_value) {
  return deploy::set_worker_secret(current_dir, project_name, secret_value);
}

}  // namespace quorvane::api::publishing
