#pragma once
// Checks of the names that reach wrangler's arguments, its environment or a
// request address. A name that fails is refused before anything runs, so no
// caller-supplied text can become an option of the tool or change an address.

#include <string_view>

#include "support/result.hpp"

namespace quorvane::cloud {

// An account id of `^[A-Za-z0-9_-]+$`; the empty text is allowed (the tool
// then works without an account of ours).
Status check_tool_account(std::string_view account_id);
// An R2 bucket name: 3 to 63 of a-z, 0-9 and "-", beginning and ending with a
// letter or digit.
Status check_bucket_name(std::string_view name);
// A host name: dot-separated labels of 1 to 63 letters, digits, "-" or "_",
// none beginning or ending with "-", 253 characters at most.
Status check_domain_name(std::string_view name);
// A zone id: letters and digits only.
Status check_zone_id(std::string_view zone_id);
// The key of the delivery test object: "r2_connection_test_<digits>.txt".
Status check_test_object_key(std::string_view key);

}  // namespace quorvane::cloud
