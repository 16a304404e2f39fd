#pragma once
// Projects whose media are still in the shared bucket although no local
// project bears their name: finding them, and removing all objects of one.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/r2_rest_objects.hpp"
#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

// The first path segment of each text `key`, added to `names`; a key beginning
// with "/" and the top-level "zoreva_diduro.bat" name no project.
void add_project_names(const json::Array& objects, std::set<std::string>& names);
// The same for a page listed with the delimiter "/": its objects' keys and its
// common prefixes.
void add_project_names(const ListingPage& page, std::set<std::string>& names);

using LocalNames = std::function<Result<std::vector<std::string>>()>;

// The failure's first word when the account's shared bucket does not exist.
inline constexpr std::string_view r2_not_configured_error = "ERR_R2_NOT_CONFIGURED";

// The remote project names that are not local names, ascending, each once. The
// local names are read after the bucket's projects have been listed (one entry
// each, the keys cut at their first "/"). Fails with
// "ERR_R2_NOT_CONFIGURED: ..." when the bucket does not exist (R2 not set up).
Result<std::vector<std::string>> detect_orphan_r2_projects(const LocalNames& local_names);

// Lists every object under "{project_name}/" and then deletes them in bulk.
// A name that is blank or one of `local_names` is refused before anything is
// sent, and when the listing cannot be completed nothing is deleted.
Status cleanup_orphan_r2_project(std::string_view project_name,
                                 const std::vector<std::string>& local_names);

}  // namespace quorvane::deploy
