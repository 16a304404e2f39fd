// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/assets/commands.hpp"

namespace quorvane::api::assets {

// The same call ends bodies with different result types, since what not_built returns converts to
// each Result. Parameter types must match the header's: a changed one would define another
// overload and leave the declared function without a body.
Result<json::Value> audit_local_assets_api(CommandContext& context, std::string) { return not_built(context); }

// No argument is read, so neither the crop and resize records nor the empty optionals are checked
// here.
Result<json::Value> edit_image_api(CommandContext& context, std::string, std::string, records::ImageCropParams, records::ImageResizeParams, std::string, std::uint8_t, bool, std::optional<std::string>, std::optional<std::int64_t>) { return not_built(context); }

// Success would carry no value, so the failure is all a caller can learn from.
Result<void> fix_local_assets_alignment_api(CommandContext& context, std::string, std::vector<json::Value>, std::vector<json::Value>) { return not_built(context); }

Result<json::Value> get_article_assets_status_api(CommandContext& context, std::string, std::int64_t) { return not_built(context); }

// A failure, not an empty list: "no assets" stays a distinct answer.
Result<std::vector<records::MediaAssetItem>> get_db_media_assets_api(CommandContext& context, std::string, std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>) { return not_built(context); }

Result<std::string> get_media_base64_api(CommandContext& context, std::string, std::string) { return not_built(context); }

Result<std::vector<records::UnusedMediaItem>> get_unused_media_assets_api(CommandContext& context, std::string) { return not_built(context); }

Result<std::string> optimize_media_file_command(CommandContext& context, std::string, std::string, std::optional<std::uint32_t>, std::string) { return not_built(context); }

}  // namespace quorvane::api::assets
