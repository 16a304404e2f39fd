#pragma once
// Creating a project from the interface's starting data: its folder, its
// schema and then, in one transaction, the project row, the site-wide layout
// and every starting article with its terms and own layout.

#include <string>
#include <string_view>
#include <vector>

#include "records/blog_data.hpp"
#include "support/result.hpp"

namespace quorvane::projects {

// Creates the project `project_name` of the selected account and answers the
// log of its steps (the lines tagged "[DEBUG_PROJECT_CREATOR_…" also go to
// standard output). Fails with "ERR_PROJECT_ALREADY_EXISTS: {name}" when the
// project database already holds a project row (one with only the empty
// schema, left by a creation that failed half-way, is created into again);
// with the folder, schema, global database or row errors otherwise, and then
// writes no row.
Result<std::vector<std::string>> create_project(std::string_view project_name,
                                                const records::BlogData& data);

}  // namespace quorvane::projects
