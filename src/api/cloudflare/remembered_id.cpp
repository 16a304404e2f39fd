/*
 * Answers an account's id from the stored map when it is there, and otherwise checks the account,
 * calls the finder and stores what it found.
 */
#include "api/cloudflare/remembered_id.hpp"

#include "cloud/cloud_names.hpp"

namespace quorvane::api::cloudflare {

Result<std::string> remembered_or_found(config::IdMap map, const std::string& account_id,
                                        const std::function<Result<std::string>()>& find) {
  if (auto remembered = config::lookup_config_id(map, account_id);
      remembered && !remembered->empty()) {
    return std::move(*remembered);
  }
  // Comes before find, which may run a tool; if either fails, nothing is stored.
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY_ASSIGN(auto id, find());
  (void)config::store_config_id(map, account_id, id);
  return id;
}

}  // namespace quorvane::api::cloudflare
