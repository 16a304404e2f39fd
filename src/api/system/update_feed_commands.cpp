// Where this installation looks for its releases. The feed address and the
// download path whose addresses need the feed token are build settings of the
// installation (empty: no update source); an installation that is run with
// QUORVANE_UPDATE_FEED_URL or QUORVANE_UPDATE_DOWNLOAD_PATH in its environment
// (a packaged launcher, the end-to-end tests' own feed) uses those instead. The
// token is a secret of the credential store and leaves it only for the
// interface's own request.

#include <cstdlib>

#include "api/system/commands.hpp"
#include "platform/secrets/secrets.hpp"
#include "support/log_line.hpp"

#ifndef QUORVANE_UPDATE_FEED_URL
#define QUORVANE_UPDATE_FEED_URL ""
#endif
#ifndef QUORVANE_UPDATE_DOWNLOAD_PATH
#define QUORVANE_UPDATE_DOWNLOAD_PATH ""
#endif

namespace quorvane::api::system {
namespace {

std::string setting(const char* environment_name, const char* built_in) {
  const char* value = std::getenv(environment_name);
  return value ? std::string(value) : std::string(built_in);
}

}  // namespace

Result<json::Value> load_update_feed_settings_api(CommandContext&) {
  Result<json::Value> answer(std::in_place, json::Object{});
  auto& fields = answer->as_object();
  fields.emplace("feed_url", setting("QUORVANE_UPDATE_FEED_URL", QUORVANE_UPDATE_FEED_URL));
  fields.emplace("download_path",
                 setting("QUORVANE_UPDATE_DOWNLOAD_PATH", QUORVANE_UPDATE_DOWNLOAD_PATH));
  // An unreachable credential store leaves the request without a token: a
  // feed that needs none still answers, and one that does says so itself.
  auto token = secrets::get_secure_key(secrets::update_feed_token_entry);
  if (!token) print_line("[Update Service] Feed token not readable: " + token.error());
  if (token && *token && !(*token)->empty()) {
    fields.emplace("token", std::move(**token));
  } else {
    fields.emplace("token", nullptr);
  }
  return answer;
}

}  // namespace quorvane::api::system
