// Checks that media are delivered from the shared bucket through its custom
// domain (and cached at the edge), and the listing of a project's objects: the
// workflows live in r2_setup/delivery_checks and deploy/r2_object_listing.

#include "api/cloudflare/commands.hpp"
#include "deploy/r2_object_listing.hpp"
#include "r2_setup/delivery_checks.hpp"

namespace quorvane::api::cloudflare {

Result<json::Value> test_r2_upload_and_fetch_api(CommandContext&, std::string account_id,
                                                 std::string custom_domain,
                                                 std::string bucket_name) {
  return r2_setup::upload_and_fetch_test_object(account_id, custom_domain, bucket_name);
}

Result<std::string> verify_r2_cache_status_api(CommandContext&, std::string account_id,
                                               std::string custom_domain, std::string bucket_name,
                                               std::string object_key) {
  return r2_setup::verify_edge_caching(account_id, custom_domain, bucket_name, object_key);
}

Result<json::Value> get_r2_objects_by_prefix_api(CommandContext&, std::string project_name,
                                                 std::string sub_dir) {
  return deploy::list_objects_under(project_name, sub_dir);
}

}  // namespace quorvane::api::cloudflare
