#pragma once
// The ids of an account's shared resources, remembered in config.json.

#include <functional>
#include <string>

#include "config/config.hpp"
#include "support/result.hpp"

namespace quorvane::api::cloudflare {

// The id remembered in `map` for the account when it is not empty (no tool
// runs then); otherwise `find`'s id, remembered for the next call. A failed
// write is not an error: the next call only finds the resource again.
Result<std::string> remembered_or_found(config::IdMap map, const std::string& account_id,
                                        const std::function<Result<std::string>()>& find);

}  // namespace quorvane::api::cloudflare
