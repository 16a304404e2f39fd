#pragma once
// Which published files (size variants, and the originals published as they
// are) the site needs now that the last deployed copy of its database did not
// need, and which ones it needed then and needs no more.

#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::media {

// The MediaDiff of `project_name`: {"to_copy": [{"asset_type": 1, "name": …}],
// "to_delete": [name, …]}, each name once, in ascending order. Without a
// deployed copy every current name is to be copied. Fails when the project
// database is missing ("Database file not found at: …"), with the folder's
// text, or with the database's text when either side cannot be read (a copy
// without the tables, say). A NULL format code reads as absent; it takes no
// part in the names. Writes nothing.
Result<json::Value> media_difference(std::string_view project_name);

}  // namespace quorvane::media
