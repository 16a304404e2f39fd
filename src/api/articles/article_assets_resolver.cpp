// Reading an article back for the editor, and the image files of an article.

#include "api/articles/commands.hpp"

namespace quorvane::api::articles {

Result<quorvane::articles::ArticleDetailsWithAssets> get_article_details_with_assets_api(
    CommandContext&, std::string project_name, std::int64_t article_id, std::int64_t article_type) {
  return quorvane::articles::article_details(project_name, article_id, article_type);
}

Result<std::vector<records::ResolvedAssetFile>> get_article_resolved_assets_api(
    CommandContext&, std::string project_name, std::int64_t article_id) {
  return quorvane::articles::resolve_article_assets(project_name, article_id);
}

}  // namespace quorvane::api::articles
