// The local asset audit and its repair, with their progress events.

#include <memory>
#include <string>

#include "api/assets/commands.hpp"
#include "config/config.hpp"
#include "media_tools/alignment_repair.hpp"
#include "media_tools/asset_audit.hpp"
#include "media_tools/texts.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::api::assets {
namespace {

media_tools::ProgressSink progress_events(const CommandContext& context, std::string_view event) {
  std::shared_ptr<ApplicationHandle> application = context.application;
  return [application, event](media_tools::AuditStep step) {
    if (application) application->emit(event, std::to_string(static_cast<int>(step)));
  };
}

}  // namespace

Result<json::Value> audit_local_assets_api(CommandContext& context, std::string project_name) {
  const auto progress = progress_events(context, media_tools::texts::audit_progress_event);
  progress(media_tools::AuditStep::started);
  // A credential store that cannot be read counts as no token.
  auto token = secrets::load_project_api_token_api(project_name);
  const std::optional<std::string> worker_token = token ? std::move(*token) : std::nullopt;
  const std::string subdomain = config::load_account_config().subdomain.value_or("");
  // The Worker lists the site's images only when it delivers them from R2,
  // and only once the site was published with its token.
  const auto storage = config::load_project_storage_config(project_name);
  const bool from_r2 = storage.image_destination == std::optional<std::string>("r2_custom");
  const auto index = from_r2 && worker_token ? media_tools::WorkerIndex::compared
                                             : media_tools::WorkerIndex::absent;
  QV_TRY_ASSIGN(const auto report,
                media_tools::audit_local_assets(project_name, worker_token, subdomain, index,
                                                [&progress](media_tools::AuditStep step) {
                                                  if (step != media_tools::AuditStep::started)
                                                    progress(step);
                                                }));
  return media_tools::report_value(report);
}

Result<void> fix_local_assets_alignment_api(CommandContext& context, std::string project_name,
                                            std::vector<json::Value> missing_assets,
                                            std::vector<json::Value> orphan_assets) {
  return media_tools::fix_local_assets_alignment(
      project_name, missing_assets, orphan_assets,
      progress_events(context, media_tools::texts::fix_progress_event));
}

}  // namespace quorvane::api::assets
