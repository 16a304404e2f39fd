#include "deploy/r2_rest_objects.hpp"

#include <fmt/format.h>

#include <set>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/login_token.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::deploy {
namespace {

http::HttpRequest authorised(std::string method, std::string url, std::string_view token) {
  return {.method = std::move(method),
          .url = std::move(url),
          .headers = {{"Authorization", "Bearer " + std::string(token)}}};
}

std::string with_query(std::string address,
                       const std::vector<std::pair<std::string, std::string>>& query) {
  char separator = '?';
  for (const auto& [name, value] : query) {
    address += separator;
    address += name + "=" + cloud::form_encode(value);
    separator = '&';
  }
  return address;
}

}  // namespace

Result<BucketAccess> bucket_access() {
  BucketAccess access;
  access.account_id = folders::read_selected_account_id();
  if (access.account_id.empty()) return fail(std::string("Account ID not found"));
  access.bucket = config::bucket_of_account(access.account_id);
  // Both come from files and become parts of the request address.
  QV_TRY(cloud::check_tool_account(access.account_id));
  QV_TRY(cloud::check_bucket_name(access.bucket));
  QV_TRY_ASSIGN(access.token, cloud::get_wrangler_auth_token());
  return access;
}

std::string objects_address(const BucketAccess& access) {
  return fmt::format("{}/accounts/{}/r2/buckets/{}/objects", http::cloudflare_api_base(),
                     access.account_id, access.bucket);
}

std::string body_text(const http::HttpResponse& response) {
  // The body is already in memory, so it can always be read as text.
  return response.text();
}

Status list_bucket_pages(http::HttpClient& client, const BucketAccess& access,
                         const std::vector<std::pair<std::string, std::string>>& query,
                         const ListingRefusal& refusal,
                         const std::function<void(const json::Array&)>& page) {
  const std::string address = objects_address(access);
  std::optional<std::string> cursor;
  std::set<std::string> cursors_seen;
  while (true) {
    auto parameters = query;
    if (cursor) parameters.emplace_back("cursor", *cursor);
    const auto response =
        client.send(authorised("GET", with_query(address, parameters), access.token));
    if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().text));
    if (!cloud::is_success_status(response->status))
      return fail(refusal(response->status, *response));
    const auto parsed = json::parse(response->body);
    if (!parsed) return fail(fmt::format("error decoding response body: {}", parsed.error()));
    const json::Value* result = parsed->find("result");
    page(result && result->is_array() ? result->as_array() : json::Array{});
    const json::Value* info = parsed->find("result_info");
    const json::Value* next = info ? info->find("cursor") : nullptr;
    if (!next || !next->is_string() || next->as_string().empty()) return {};
    if (!cursors_seen.insert(next->as_string()).second)
      return fail(std::string("R2 objects list failed: the listing repeated a cursor"));
    cursor = next->as_string();
  }
}

Status delete_bucket_object(http::HttpClient& client, const BucketAccess& access,
                            std::string_view key) {
  const auto response = client.send(
      authorised("DELETE", objects_address(access) + "/" + cloud::form_encode(key), access.token));
  if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().text));
  if (!cloud::is_success_status(response->status))
    return fail(fmt::format("R2 object delete failed: {}", cloud::status_text(response->status)));
  return {};
}

}  // namespace quorvane::deploy
