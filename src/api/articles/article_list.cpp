// The paged article lists of the editor, their counts, and the published
// pages the layout previews list.

#include "api/articles/commands.hpp"
#include "articles/article_listing.hpp"

namespace quorvane::api::articles {

// The braces fill the listing's request by position, so type, status, limit and offset must keep
// this order. An absent status is passed on as absent.
Result<json::Value> get_articles_paged_with_assets_api(CommandContext&, std::string project_name,
                                                       std::int64_t article_type,
                                                       std::optional<std::int32_t> status,
                                                       std::int64_t limit, std::int64_t offset) {
  return quorvane::articles::list_articles(project_name, {article_type, status, limit, offset});
}

// Takes the same type and status as the list, so a caller should give both calls equal values for
// the total to fit the pages. Limit and offset are left at their defaults.
Result<std::int64_t> get_articles_count_api(CommandContext&, std::string project_name,
                                            std::int64_t article_type,
                                            std::optional<std::int32_t> status) {
  return quorvane::articles::count_articles(project_name, {article_type, status});
}

Result<json::Value> get_published_pages_api(CommandContext&, std::string project_name) {
  return quorvane::articles::list_published_pages(project_name);
}

}  // namespace quorvane::api::articles
