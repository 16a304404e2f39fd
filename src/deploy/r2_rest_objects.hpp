#pragma once
// The shared bucket's objects through the Cloudflare REST API with the login
// token: who asks (account, bucket, token), the page-by-page listing and the
// deletion of one object. Account and bucket are checked before they become
// parts of an address; the token never appears in a log line or an error text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "platform/http/http_client.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

struct BucketAccess {
  std::string account_id;
  std::string bucket;
  std::string token;
};

// The selected account ("Account ID not found" when none), its shared bucket
// (`quorvane-assets` when none is recorded) and the login token.
Result<BucketAccess> bucket_access();

// REST base + "/accounts/{account}/r2/buckets/{bucket}/objects".
std::string objects_address(const BucketAccess& access);

// How a refused listing answer is turned into an error: given the status text
// and a reader of the body.
using ListingRefusal = std::function<std::string(long status, const http::HttpResponse&)>;

// Requests every page of the listing with `query` (name, value pairs, values
// form-encoded) followed by `cursor` while the answers carry a non-empty one,
// and hands each page's `result` list (empty when absent) to `page`. A cursor
// that comes back a second time ends the listing with an error, so a service
// that loops cannot keep the call going for ever.
Status list_bucket_pages(http::HttpClient& client, const BucketAccess& access,
                         const std::vector<std::pair<std::string, std::string>>& query,
                         const ListingRefusal& refusal,
                         const std::function<void(const json::Array&)>& page);

// DELETE of one object, its key percent-encoded as one path segment.
Status delete_bucket_object(http::HttpClient& client, const BucketAccess& access,
                            std::string_view key);

// A body as text for a message.
std::string body_text(const http::HttpResponse& response);

}  // namespace quorvane::deploy
