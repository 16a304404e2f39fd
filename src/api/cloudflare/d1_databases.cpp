// The two D1 databases every account shares, their ids remembered in
// config.json: the set-up lives in cloud/d1_database_setup.

#include "api/cloudflare/commands.hpp"
#include "api/cloudflare/remembered_id.hpp"
#include "cloud/d1_database_setup.hpp"

namespace quorvane::api::cloudflare {

Result<std::string> get_or_create_d1_db_command(CommandContext&, std::string account_id) {
  return remembered_or_found(config::IdMap::d1_db_ids, account_id, [&] {
    return cloud::set_up_remote_database(cloud::RemoteDatabase::comments, account_id);
  });
}

Result<std::string> get_or_create_d1_assets_db_command(CommandContext&, std::string account_id) {
  return remembered_or_found(config::IdMap::d1_assets_db_ids, account_id, [&] {
    return cloud::set_up_remote_database(cloud::RemoteDatabase::assets, account_id);
  });
}

}  // namespace quorvane::api::cloudflare
