/*
 * Lists objects of an R2 bucket as one JSON array. The two entry points differ in where the
 * account comes from: one reads it from the project's own database row and looks up its bucket in
 * the configuration, the other takes the selected account from bucket_access and narrows the
 * listing to a key prefix. Both end in every_object, which joins the pages.
 */
#include "deploy/r2_object_listing.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/login_token.hpp"
#include "config/config.hpp"
#include "deploy/r2_rest_objects.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "storage/databases.hpp"

namespace quorvane::deploy {
namespace {

// Any failure to read the row counts as no account.
std::optional<std::string> project_account_id(std::string_view project_name) {
  auto db = storage::open_project_db(project_name, storage::IfMissing::fail);
  if (!db) return std::nullopt;
  auto select = db->prepare("SELECT account_id FROM projects WHERE name = ?1");
  if (!select || !select->bind_all(std::string(project_name))) return std::nullopt;
  const auto row = select->step();
  // There are three ways to have no account here: the step failed, no row has this name, or the
  // column holds something other than text, such as NULL.
  if (!row || !*row || select->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return select->column_bytes(0);
}

// Every page of the listing with `query` as one array.
Result<json::Value> every_object(BucketAccess access,
                                 std::vector<std::pair<std::string, std::string>> query,
                                 const ListingRefusal& refusal) {
  http::HttpClient client;
  json::Array objects;
  QV_TRY(list_bucket_pages(client, access, query, refusal, [&](const ListingPage& page) {
    objects.insert(objects.end(), page.objects.begin(), page.objects.end());
  }));
  // Reached only when the last page was read; a page that fails earlier drops what was gathered.
  return json::Value(std::move(objects));
}

}  // namespace

Result<json::Value> list_r2_objects(std::string_view project_name) {
  const std::optional<std::string> account_id = project_account_id(project_name);
  if (!account_id || account_id->empty()) return fail(std::string("Account ID not found"));
  const std::optional<std::string> bucket =
      config::lookup_config_id(config::IdMap::r2_bucket_names, *account_id);
  if (!bucket) return fail(std::string("R2 bucket name not found"));
  // Both come from files and become parts of the request address.
  QV_TRY(cloud::check_bucket_name(*bucket));
  QV_TRY(cloud::check_tool_account(*account_id));
  QV_TRY_ASSIGN(auto token, cloud::get_wrangler_auth_token());

  return every_object(BucketAccess{*account_id, *bucket, std::move(token)}, {},
                      [](long, const http::HttpResponse& response) {
                        return fmt::format("R2 list failed: {}", cloud::refusal_text(response));
                      });
}

Result<json::Value> list_objects_under(std::string_view project_name, std::string_view sub_dir) {
  // bucket_access below makes the same test with another text; testing here first gives this call
  // its own wording.
  if (folders::read_selected_account_id().empty())
    return fail(std::string("Wrangler is not logged in"));
  QV_TRY(folders::check_project_name(project_name));
  QV_TRY(folders::check_single_component(sub_dir));
  QV_TRY_ASSIGN(BucketAccess access, bucket_access());
  // The closing "/" keeps sibling folders out: the prefix "blog/media/" does not match a key under
  // "blog/media2/".
  return every_object(std::move(access), {{"prefix", fmt::format("{}/{}/", project_name, sub_dir)}},
                      [](long, const http::HttpResponse& response) {
                        return fmt::format("Cloudflare API error: {}",
                                           cloud::refusal_text(response));
                      });
}

}  // namespace quorvane::deploy
