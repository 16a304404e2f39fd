#pragma once
// Statements on the account's shared assets database through the D1 query
// endpoint of the Cloudflare REST API, always with bound parameters, and the
// finding and removal of the rows of projects that no longer exist locally.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

// Runs one statement, a read or a deletion (so that a rate-limited one may be
// sent again), with its values bound as the text the API's schema types them
// as; answers the rows of its result (objects keyed by column).
Result<json::Array> query_assets_d1(std::string_view sql, const std::vector<std::string>& params);

// A row's value read leniently: the text `name`, else ""; an integer within
// the signed 64-bit range, else 0.
std::string row_text(const json::Value& row, std::string_view column);
std::int64_t row_integer(const json::Value& row, std::string_view column);

// The named rows of `project_id` whose name is not in `active_names`, in id
// order, each with its number of asset rows.
Result<std::vector<records::OrphanD1Project>> detect_orphan_d1_projects(
    const std::vector<std::string>& active_names);

// Removes the asset rows and then the name row of each name that is not blank.
Status delete_orphan_d1_records(const std::vector<std::string>& orphan_names);

}  // namespace quorvane::deploy
