#pragma once
// Saving the site-wide layout and carrying it into the articles that follow
// it, with the site-wide image links rebuilt, in one transaction.

#include <string>
#include <string_view>
#include <vector>

#include "media/asset_usage.hpp"
#include "support/result.hpp"

namespace quorvane::articles {

// The part of a media reference before its first dot, at most its first 16
// bytes (shortened to a character boundary): a stored file name's asset hash.
std::string media_short_form(std::string_view reference);

// Every distinct run of 16 ASCII hexadecimal characters in `text`, windows
// overlapping (17 digits give two), in order of first appearance.
using media::hexadecimal_runs;

// Writes the site row (article id -1) of article_layouts from `layout_json`,
// gives every article with use_custom_layout 2 the site's layout around its own
// main ("1fr") column, and brings the site-wide image links and variants in
// step with the hashes the layout mentions. Text that is not JSON is stored
// unchanged and touches no article. On failure nothing of the call stays in the
// database and the failure's text is answered.
Status update_site_layout(std::string_view project_name, std::string_view layout_json);

}  // namespace quorvane::articles
