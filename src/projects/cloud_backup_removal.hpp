#pragma once
// A site's cloud backups in the account's KV namespace, deleted in two runs of
// wrangler however many there are: the listing of the keys under the site's
// prefix and one bulk deletion of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::projects {

// The prefix of the keys of site `project_id`'s backups; the closing colon
// keeps site 7 from taking site 70's.
std::string backup_key_prefix(std::int64_t project_id);

// Deletes every key of namespace `namespace_id` (checked by the caller) that
// begins with backup_key_prefix(project_id), for `account_id`, and answers how
// many. No deletion runs when none is listed. Fails with the tool's start
// failure, "the backup keys could not be listed: {stderr}" or "the {n} backup
// keys could not be deleted: {stderr}" (without the terminal's colours);
// wrangler fails a bulk deletion that Cloudflare does not confirm whole.
Result<std::size_t> delete_project_backups(std::string_view account_id,
                                           std::string_view namespace_id, std::int64_t project_id);

}  // namespace quorvane::projects
