#pragma once
// The pages a site folder still holds from earlier builds. The site writer
// puts every page at "<address>/index.html", and nothing else in a site folder
// carries that name: the media and file assets are named by their hashes, the
// icon is `favicon.ico`, and wrangler keeps its own files under `.wrangler`.
// Wrangler uploads the whole folder, so a page the latest build no longer has
// would otherwise stay live.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvane::files {

// Removes from the site folder `folder` (which the commands may write) every
// file or link named "index.html" whose path relative to it, "/"-separated, is
// not in `keep`, except under its top-level `.wrangler`; then every folder
// those removals left empty, but never `folder` itself. A link is removed
// itself and never followed: each folder is opened relative to the one above
// it without following links, so the walk cannot be led out of `folder`.
// Answers the removed paths, sorted; none for a missing folder. Fails with the
// refusal text for a place outside the application folders, or with the file
// system's text when a listing or removal fails (the removals made until then
// stand).
Result<std::vector<std::string>> remove_stale_pages(std::string_view folder,
                                                    const std::vector<std::string>& keep);

}  // namespace quorvane::files
