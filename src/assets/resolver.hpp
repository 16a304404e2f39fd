#pragma once
// Finding a template's text by its file name: the store's copies first, then
// the built-in texts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::assets {

// The template of the row with this id; no row is a failure like any other.
Result<std::string> query_block_type_html(storage::Connection& db, std::string_view id);
Result<std::string> query_custom_template_html(storage::Connection& db, std::string_view id);

// Looks `file_name` up in this order: the block type and then the page
// template stored under its stem, the built-in block template of that exact
// name, the built-in page template for "wp-like.html". A store that cannot
// be opened or read counts as empty (its two tables are created when
// missing). Fails only with "Template or block '{}' not found in database.".
Result<std::string> load_template_file(const std::filesystem::path& folder,
                                       std::string_view file_name);

// The texts of these files, each found as `load_template_file` finds it, in
// one object keyed by file name; a file it does not find is left out, so this
// never fails.
json::Object load_template_files(const std::filesystem::path& folder,
                                 const std::vector<std::string>& file_names);

// Stores the built-in page template as the page template "wp-like".
Status reset_default_template(const std::filesystem::path& folder);

}  // namespace quorvane::assets
