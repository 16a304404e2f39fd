/*
 * Lists and deletes objects of an account's R2 bucket through the Cloudflare REST API.
 * bucket_access gathers the checked account and bucket name and the login token in one value that
 * the listing and the deletion take. list_bucket_pages follows the cursors and hands each page to
 * a callback, while the caller's refusal function words the error for an unsuccessful status.
 * delete_objects_under builds on it: it lists the keys under a prefix, deletes them in batches,
 * then lists again to count those still there.
 */
#include "deploy/r2_rest_objects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_call.hpp"
#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/login_token.hpp"
#include "config/config.hpp"
#include "platform/folders/folders.hpp"

namespace quorvane::deploy {
namespace {

// Only the values are encoded, so the names must need no encoding, and the address must not have a
// query yet. The first pair follows a "?" and later ones a "&", as in "?prefix=...&per_page=...".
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

// Lives as long as the program because array_member hands out references to it; a local array
// would be gone before the caller read it.
const json::Array no_entries;

// The array `name` of `object`; an empty one when it has none.
const json::Array& array_member(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  return member && member->is_array() ? member->as_array() : no_entries;
}

// The keys under `prefix` that the listing names, in its order.
Result<std::vector<std::string>> keys_under(http::HttpClient& client, const BucketAccess& access,
                                            std::string_view prefix,
                                            const ListingRefusal& refusal) {
  std::vector<std::string> keys;
  QV_TRY(list_bucket_pages(client, access, {{"prefix", std::string(prefix)}}, refusal,
                           [&](const ListingPage& listed) {
                             for (const json::Value& object : listed.objects) {
                               const json::Value* key = object.find("key");
                               // A service that ignores the prefix must not make
                               // a clean-up delete another project's objects.
                               if (key && key->is_string() && key->as_string().starts_with(prefix))
                                 keys.push_back(key->as_string());
                             }
                           }));
  return keys;
}

// The objects' path below the REST base.
std::string objects_path(const BucketAccess& access) {
  return fmt::format("/accounts/{}/r2/buckets/{}/objects", access.account_id, access.bucket);
}

// One bulk deletion. Its answer is 200 also when some keys failed, and then
// does not say which: the caller lists again rather than read it. Deleting
// named keys twice does no more than once, so a rate limit may be waited out.
Status delete_batch(http::HttpClient& client, const BucketAccess& access,
                    std::span<const std::string> keys) {
  json::Array names;
  for (const std::string& key : keys) names.emplace_back(key);
  const auto response =
      cloud::call_with_login(client, {.method = "DELETE",
                                      .path = objects_path(access),
                                      .json_body = json::write(json::Value(std::move(names))),
                                      .repeat = cloud::Repeat::allowed});
  if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().text));
  if (!cloud::is_success_status(response->status))
    return fail(fmt::format("R2 object delete failed: {}", cloud::refusal_text(*response)));
  return {};
}

}  // namespace

Result<BucketAccess> bucket_access() {
  BucketAccess access;
  // The account comes first because the bucket is looked up by it; the token is fetched last,
  // after both names passed their checks.
  access.account_id = folders::read_selected_account_id();
  if (access.account_id.empty()) return fail(std::string("Account ID not found"));
  access.bucket = config::bucket_of_account(access.account_id);
  // Both come from files and become parts of the request address.
  QV_TRY(cloud::check_tool_account(access.account_id));
  QV_TRY(cloud::check_bucket_name(access.bucket));
  QV_TRY_ASSIGN(access.token, cloud::get_wrangler_auth_token());
  return access;
}

std::string body_text(const http::HttpResponse& response) {
  // The body is already in memory, so it can always be read as text.
  return response.text();
}

Status list_bucket_pages(http::HttpClient& client, const BucketAccess& access,
                         const std::vector<std::pair<std::string, std::string>>& query,
                         const ListingRefusal& refusal,
                         const std::function<void(const ListingPage&)>& page) {
  const std::string path = objects_path(access);
  std::optional<std::string> cursor;
  std::set<std::string> cursors_seen;
  while (true) {
    // A fresh copy for each round, so a request carries the newest cursor only and not those
    // before it.
    auto parameters = query;
    parameters.emplace_back("per_page", std::to_string(bucket_batch_size));
    if (cursor) parameters.emplace_back("cursor", *cursor);
    const auto response =
        cloud::call_with_login(client, {.method = "GET", .path = with_query(path, parameters)});
    if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().text));
    if (!cloud::is_success_status(response->status))
      return fail(refusal(response->status, *response));
    const auto parsed = json::parse(response->body);
    if (!parsed) return fail(fmt::format("error decoding response body: {}", parsed.error()));
    const json::Value* info = parsed->find("result_info");
    // Pages are handed over as they arrive, so a caller may already hold some when a later page
    // fails and must then drop them. `parsed` ends with this round, so a caller copies what it
    // keeps.
    page({.objects = array_member(*parsed, "result"),
          .prefixes = info ? array_member(*info, "delimited") : no_entries});
    const json::Value* next = info ? info->find("cursor") : nullptr;
    if (!next || !next->is_string() || next->as_string().empty()) return {};
    // Every cursor is remembered, not just the last one, so that a cycle such as A, B, A is caught
    // at the second A instead of looping for ever.
    if (!cursors_seen.insert(next->as_string()).second)
      return fail(std::string("R2 objects list failed: the listing repeated a cursor"));
    cursor = next->as_string();
  }
}

Result<PrefixDeletion> delete_objects_under(http::HttpClient& client, const BucketAccess& access,
                                            std::string_view prefix,
                                            const ListingRefusal& refusal) {
  QV_TRY_ASSIGN(const std::vector<std::string> keys, keys_under(client, access, prefix, refusal));
  if (keys.empty()) return PrefixDeletion{};
  // The keys were all listed before the first deletion, so deleting cannot shift the pages being
  // read. One key more than two full batches makes three requests, the last with one key. A failed
  // batch ends the loop with the earlier batches already sent.
  for (std::size_t first = 0; first < keys.size(); first += bucket_batch_size) {
    const std::size_t count = std::min(bucket_batch_size, keys.size() - first);
    QV_TRY(delete_batch(client, access, std::span(keys).subspan(first, count)));
  }
  QV_TRY_ASSIGN(const std::vector<std::string> remaining,
                keys_under(client, access, prefix, refusal));
  const std::set<std::string> tried(keys.begin(), keys.end());
  PrefixDeletion outcome{.listed = keys.size()};
  // Only keys of the first listing count: if 5 were listed and 3 are there now, one of them
  // uploaded in the meantime, `left` is 2. Each step adds 0 or 1, as `tried` is a set.
  for (const std::string& key : remaining) outcome.left += tried.count(key);
  return outcome;
}

}  // namespace quorvane::deploy
