#pragma once
// Everything the interface needs from a project database to generate the
// published site, as one JSON text: the project row with its site-wide layout,
// the articles that are not templates with their terms, the block settings, the
// size-variant rows and the published-post count of every term.
//
// The text is written as the rows are read, straight into the answer, because
// with every article's content and HTML it is the largest answer the system
// gives; no value tree of it is ever built. Objects are written with their keys
// in ascending byte order; stored JSON texts (`layouts_json`, `settings_json`)
// pass through as stored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::build_data {

// The site-wide layout (row -1 of article_layouts) with its background settings
// merged into it and `custom_theme` set, as compact JSON text with sorted keys.
// Stored text that is not JSON gives "null"; a layout that is not an object is
// written back as it parsed. None when the row cannot be read or has no layout.
std::optional<std::string> build_global_layout_json(storage::Connection& db);

// Article id → taxonomy key → term names, in the order the database returns them.
using TaxonomyTerms = std::map<std::string, std::vector<std::string>, std::less<>>;
using ArticleTerms = std::unordered_map<std::int64_t, TaxonomyTerms>;

// Every term link of every article (templates included). Fails only when the
// statement cannot be prepared or its first step fails; an unreadable row is
// skipped and a later step failure ends the reading with what was collected.
Result<ArticleTerms> collect_article_taxonomies(storage::Connection& db);

// The ProjectBuildData JSON text of `project_name`'s database. Its
// project_assets also hold one entry for each used original published as it is
// (GIF, SVG, AVIF, too large for variants): size 4, the original's format code,
// target_width 0, target_height null and a "file_name" member naming the
// original's own file. Fails with the folder's or the database's text, or with
// the text of the first column that cannot be read as its type; nothing
// partial is answered.
Result<std::string> write_project_build_data(storage::Connection& db,
                                             std::string_view project_name);

}  // namespace quorvane::build_data
