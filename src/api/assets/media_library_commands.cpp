// The media library's page, the unused images and one article's images.

#include "api/assets/commands.hpp"
#include "media_tools/media_library.hpp"

namespace quorvane::api::assets {

Result<std::vector<records::MediaAssetItem>> get_db_media_assets_api(
    CommandContext&, std::string project_name, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> offset, std::optional<std::string> sort_by,
    std::optional<std::string> order, std::optional<std::string> search) {
  // Absent numbers become a limit of 10 and an offset of 0. Only absence is replaced: a limit of 0
  // that the caller sends is handed on as 0. Sorting, order and search stay optional, so
  // list_media_page decides what their absence means. The braces fill its query by position.
  return media_tools::list_media_page(
      project_name, {limit.value_or(10), offset.value_or(0), std::move(sort_by), std::move(order),
                     std::move(search)});
}

Result<std::vector<records::UnusedMediaItem>> get_unused_media_assets_api(
    CommandContext&, std::string project_name) {
  return media_tools::list_unused_media(project_name);
}

Result<std::vector<media_tools::ArticleAssetStatus>> get_article_assets_status_api(
    CommandContext&, std::string project_name, std::int64_t article_id) {
  return media_tools::article_asset_statuses(project_name, article_id);
}

}  // namespace quorvane::api::assets
