#pragma once
// The command bodies of the assets area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "media_tools/image_editor.hpp"
#include "media_tools/media_library.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::assets {

// Answers the JSON form of AssetIntegrityReport (a json::Value until that record type exists).
Result<json::Value> audit_local_assets_api(CommandContext& context, std::string project_name);
Result<media_tools::ImageEditResult> edit_image_api(
    CommandContext& context, std::string project_name, std::string image_path,
    records::ImageCropParams crop, records::ImageResizeParams resize, std::string format,
    std::uint8_t quality, bool is_preview, std::optional<std::string> sub_dir,
    std::optional<std::int64_t> edit_start_time);
Result<void> fix_local_assets_alignment_api(CommandContext& context, std::string project_name,
                                            std::vector<json::Value> missing_assets,
                                            std::vector<json::Value> orphan_assets);
Result<std::vector<media_tools::ArticleAssetStatus>> get_article_assets_status_api(
    CommandContext& context, std::string project_name, std::int64_t article_id);
Result<std::vector<records::MediaAssetItem>> get_db_media_assets_api(
    CommandContext& context, std::string project_name, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> offset, std::optional<std::string> sort_by,
    std::optional<std::string> order, std::optional<std::string> search);
Result<std::string> get_media_base64_api(CommandContext& context, std::string name,
                                         std::string file_name);
// Answers the JSON form of MediaDiff (a json::Value until that record type exists).
Result<json::Value> get_media_diff_api(CommandContext& context, std::string project_name);
Result<std::vector<records::UnusedMediaItem>> get_unused_media_assets_api(CommandContext& context,
                                                                          std::string project_name);
Result<std::string> optimize_media_file_command(CommandContext& context, std::string project_name,
                                                std::string file_name,
                                                std::optional<std::uint32_t> target_width,
                                                std::string format);

}  // namespace quorvane::api::assets
