#pragma once
// Saving one article: its row, its taxonomy terms, its layout with the settings
// of the layout's block instances, and its image links with their size
// variants, all in one transaction of the project database.

#include <string>
#include <string_view>
#include <vector>

#include "articles/progress_log.hpp"
#include "media/asset_analyzer.hpp"
#include "records/article.hpp"
#include "support/result.hpp"

namespace quorvane::articles {

// Saves `article` in the project `project_name` (whose database must exist).
// Id -1 writes no article row: only the site-wide layout (when one is given)
// and the site-wide image links.
//
// Answers the progress lines in the order they were produced; each of the
// command's own lines (but the commit line) has also been printed and given to
// `listener` as it came, and the asset analysis adds its own lines. On failure
// every row written by the call is rolled back and the failure's text is
// answered; variant files created or removed before it stay so. An image whose
// variants cannot be made (a damaged original) does not stop the save: the
// rest is written and committed, and the call then fails with
// "ERR_IMAGE_NOT_PREPARED:" followed by one line per such image, "{name the
// user imported it under}: {the variant creator's text}".
//
// The images' variants are made before the write transaction opens, which then
// holds only the row writes. Saves of one article must reach this function in
// the order they were sent (the dispatcher orders them, call_order.hpp).
// While they are made, `images_made` hears how many of the images that
// needed variants are finished (media::ImagesMadeSink).
Result<std::vector<std::string>> save_article(std::string_view project_name,
                                              const records::Article& article,
                                              LineListener listener,
                                              const media::ImagesMadeSink& images_made = {});

inline constexpr std::string_view images_made_event = "image-variants-progress";

}  // namespace quorvane::articles
