#pragma once
// Repairing what the local asset audit found: stored variant rows that nothing
// confirms are deleted, and the images reported unregistered or missing are
// analysed again for exactly the owners (site-wide -1, or an article) whose
// references the audit checks, so that the next audit finds them in order.

#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "media_tools/asset_audit.hpp"
#include "support/result.hpp"

namespace quorvane::media_tools {

// `missing_assets`: elements whose string member "hash" names an image to
// analyse again (anything else is ignored). `orphan_assets`: elements whose
// "article_id", "asset_id" and "size" (signed 64-bit integers, anything else
// reading as 0) name a project_assets row to delete.
//
// Runs in one deferred transaction: the deletions, the analyses and the removal
// of variant rows that no reference needs (an analysis creates every size the
// original needs, while a favicon is used in two). After the commit, variant
// files in the build media folder that no reference expects and no remaining
// row publishes are removed.
// Progress: 8 first, 9 and 10 when `missing_assets` is not empty, 11 after the
// commit. Fails with the project database's, the folders', the database's or
// the analyzer's text, rolling everything back; or, after the commit, with
// "ERR_ASSET_FIX_INCOMPLETE: …" naming the leftover files it could not remove.
Status fix_local_assets_alignment(std::string_view project_name,
                                  const std::vector<json::Value>& missing_assets,
                                  const std::vector<json::Value>& orphan_assets,
                                  const ProgressSink& progress);

}  // namespace quorvane::media_tools
