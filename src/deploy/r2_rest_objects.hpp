#pragma once
// The shared bucket's objects through the Cloudflare REST API with the login
// token: who asks (account, bucket, token), the page-by-page listing and the
// bulk deletion of the objects under a prefix. Account and bucket are checked before they become
// parts of an address; the token never appears in a log line or an error text.

#include <cstddef>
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

// How a refused listing answer is turned into an error: given the status text
// and a reader of the body.
using ListingRefusal = std::function<std::string(long status, const http::HttpResponse&)>;

// The most objects one listing page holds and one bulk deletion takes; every
// listing asks for pages this large, so that a large bucket costs few of the
// account's limited requests.
inline constexpr std::size_t bucket_batch_size = 1000;

// One page of a listing: its objects (`result`) and, when the listing asked
// for a delimiter, the common prefixes of the keys it cut there
// (`result_info.delimited`, each ending in the delimiter); both empty when
// absent.
struct ListingPage {
  const json::Array& objects;
  const json::Array& prefixes;
};

// Requests every page of the listing with `query` (name, value pairs, values
// form-encoded), `per_page` set to `bucket_batch_size`, followed by `cursor`
// while the answers carry a non-empty one, and hands each page to `page`. A
// cursor that comes back a second time ends the listing with an error, so a
// service that loops cannot keep the call going for ever.
Status list_bucket_pages(http::HttpClient& client, const BucketAccess& access,
                         const std::vector<std::pair<std::string, std::string>>& query,
                         const ListingRefusal& refusal,
                         const std::function<void(const ListingPage&)>& page);

// What a deletion under a prefix came to: how many keys it found and how many
// of those a second listing still shows.
struct PrefixDeletion {
  std::size_t listed = 0;
  std::size_t left = 0;

  std::size_t deleted() const { return listed - left; }
};

// Deletes every object whose key begins with `prefix` (keys outside it are
// never sent, whatever the listing answers): the keys go in bulk deletions of
// at most `bucket_batch_size`, their names in the body, never in a path. A bulk
// answer does not say which key failed, so the prefix is listed again to learn
// what is left. Fails when a listing fails (its text from `refusal`) or a bulk
// request is refused ("R2 object delete failed: {status}"); a key that stays
// is no failure here, the answer counts it.
Result<PrefixDeletion> delete_objects_under(http::HttpClient& client, const BucketAccess& access,
                                            std::string_view prefix, const ListingRefusal& refusal);

// A body as text for a message.
std::string body_text(const http::HttpResponse& response);

}  // namespace quorvane::deploy
