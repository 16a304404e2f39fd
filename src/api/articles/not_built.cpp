// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/articles/commands.hpp"

namespace quorvane::api::articles {

Result<std::string> add_media_asset_api(CommandContext& context, std::string, std::optional<std::string>, std::optional<std::string>) { return not_built(context); }

Result<std::string> add_pasted_media_asset_api(CommandContext& context, std::string, std::vector<std::uint8_t>, std::string) { return not_built(context); }

// Nothing is deleted: the arguments are unnamed and unread, and the caller gets the failure at
// once.
Result<void> delete_article_api(CommandContext& context, std::string, std::int64_t) { return not_built(context); }

Result<json::Value> get_article_details_with_assets_api(CommandContext& context, std::string, std::int64_t, std::int64_t) { return not_built(context); }

// The context is the one argument passed on, so the name in the answer has to come from there. A
// caller sees an error here, which differs from the empty list of an article without assets.
Result<std::vector<records::ResolvedAssetFile>> get_article_resolved_assets_api(CommandContext& context, std::string, std::int64_t) { return not_built(context); }

Result<json::Value> get_articles_paged_with_assets_api(CommandContext& context, std::string, std::int64_t, std::optional<std::int32_t>, std::int64_t, std::int64_t) { return not_built(context); }

// The article is taken by value and dropped, so nothing of it is stored. The same not_built call
// serves Result types with different values, as its answer converts to each of them.
Result<std::vector<std::string>> save_article_and_assets_api(CommandContext& context, std::string, records::Article) { return not_built(context); }

Result<void> update_project_layout_api(CommandContext& context, std::string, std::string, std::optional<std::string>, std::optional<std::string>) { return not_built(context); }

}  // namespace quorvane::api::articles
