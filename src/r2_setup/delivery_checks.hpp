#pragma once
// Checks that the shared bucket serves through its custom domain: a test
// object uploaded with wrangler and fetched over HTTPS, and the edge cache
// watched over three fetches. Both report every step's output as a text for
// the user; every name is checked before it reaches argv or an address.

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::r2_setup {

// Uploads "r2_connection_test_{unix time}.txt" (`r2 object put {bucket}/{key}
// --file={staging} --remote`, the staging file a temporary of its own) and
// fetches it from https://{custom_domain}/{key} within 5 seconds. Answers
// {log, object_key}; fails with "[UPLOAD_FAILED]\n{tool sections}",
// "Network connection failed (SSL/DNS propagation in progress).\n..." or
// "Fetched content mismatch or HTTP failure.\n{log}".
Result<json::Value> upload_and_fetch_test_object(std::string_view account_id,
                                                 std::string_view custom_domain,
                                                 std::string_view bucket_name);

// Fetches the object three times, then deletes it (`r2 object delete
// {bucket}/{key} --remote`). Answers the report when the second and third
// fetch were cache hits; fails with "ERR_R2_CACHE_RULE_VERIFICATION_FAILED\n\n"
// and the report otherwise.
Result<std::string> verify_edge_caching(std::string_view account_id, std::string_view custom_domain,
                                        std::string_view bucket_name, std::string_view object_key);

}  // namespace quorvane::r2_setup
