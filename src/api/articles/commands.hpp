/*
 * Declares the articles area's command functions: block presets, custom blocks and templates,
 * taxonomy terms, media imports, articles and the site layout. Each takes the CommandContext first
 * and answers a Result, so a failure reaches the caller as the Result's error. The bodies for
 * presets and terms open their database anew on each call and run SQL on it, while those of the
 * template store resolve the application-data folder and pass it on. None of these keeps state
 * between calls, so what one command writes reaches the next only through the database or that
 * folder. The signatures here are what the separate .cpp files have to match.
 */
#pragma once
// The command bodies of the articles area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/articles/block_lists.hpp"
#include "api/shared/command_context.hpp"
#include "articles/article_details.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::articles {

// Saving an id that is already stored replaces that preset's label and html. The id must pass
// check_short_id, so an empty id or one of 129 bytes is refused before the database is opened.
Result<void> add_block_preset(CommandContext& context, std::string id, std::string label,
                              std::string html);
// Ending without a chosen file is a failure, not an empty string: a caller that lets the user
// cancel the dialog has to expect the error "No file selected".
Result<std::string> add_media_asset_api(CommandContext& context, std::string project_name,
                                        std::optional<std::string> src_path_opt,
                                        std::optional<std::string> sub_dir_opt);
// Pasted bytes come without a file name, which is why the extension is an argument of its own.
Result<std::string> add_pasted_media_asset_api(CommandContext& context, std::string project_name,
                                               std::vector<std::uint8_t> image_bytes,
                                               std::string ext);
// Adding a term that the taxonomy already holds succeeds and leaves a single row. A taxonomy key
// that is not stored yet is created on the way.
Result<void> add_taxonomy_term(CommandContext& context, std::string name, std::string taxonomy_id,
                               std::string term_name);
// Takes the numbers that get_taxonomy_terms_usage_api answers under "id". A number that matches no
// term is passed over without an error.
Result<void> cleanup_selected_taxonomy_terms_api(CommandContext& context, std::string project_name,
                                                 std::vector<std::int64_t> term_ids);
Result<void> delete_article_api(CommandContext& context, std::string project_name,
                                std::int64_t article_id);
Result<bool> delete_block_instance_api(CommandContext& context, std::string project_name,
                                       std::string block_type, std::int64_t instance_number);
// The first string is not read, since presets belong to no project. Deleting an id that has no
// preset succeeds too, because a DELETE that matches no row is no error in SQLite.
Result<void> delete_block_preset(CommandContext& context, std::string name, std::string id);
Result<void> delete_custom_block(CommandContext& context, std::string block_id);
Result<void> delete_custom_template(CommandContext& context, std::string template_id);
Result<void> delete_taxonomy_term(CommandContext& context, std::string name,
                                  std::string taxonomy_id, std::string term_name);
Result<quorvane::articles::ArticleDetailsWithAssets> get_article_details_with_assets_api(
    CommandContext& context, std::string project_name, std::int64_t article_id,
    std::int64_t article_type);
Result<std::vector<records::ResolvedAssetFile>> get_article_resolved_assets_api(
    CommandContext& context, std::string project_name, std::int64_t article_id);
Result<std::int64_t> get_articles_count_api(CommandContext& context, std::string project_name,
                                            std::int64_t article_type,
                                            std::optional<std::int32_t> status);
Result<json::Value> get_articles_paged_with_assets_api(CommandContext& context,
                                                       std::string project_name,
                                                       std::int64_t article_type,
                                                       std::optional<std::int32_t> status,
                                                       std::int64_t limit, std::int64_t offset);
Result<std::vector<BlockTypeWithInstances>> get_block_manager_integrated_data_api(
    CommandContext& context, std::string project_name);
// Answers an array of objects with the keys html, id and name, ordered by id. A row with a column
// that cannot be read is left out and the rest of the list still arrives.
Result<json::Value> get_block_presets(CommandContext& context, std::string name);
Result<std::vector<std::string>> get_custom_blocks(CommandContext& context);
Result<std::vector<std::string>> get_custom_templates(CommandContext& context);
Result<std::vector<CustomBlockEntry>> get_editor_layout_blocks_api(CommandContext& context);
Result<json::Value> get_published_pages_api(CommandContext& context, std::string project_name);
// Answers an array of objects with the keys count, id and name. An unknown taxonomy gives an empty
// array, not an error.
Result<json::Value> get_taxonomy_terms_usage_api(CommandContext& context, std::string project_name,
                                                 std::string taxonomy_id);
Result<std::string> load_template_file(CommandContext& context, std::string filename);
Result<json::Value> load_template_files(CommandContext& context,
                                        std::vector<std::string> filenames);
Result<std::string> register_new_block_instance_api(CommandContext& context,
                                                    std::string project_name,
                                                    std::string block_type,
                                                    std::string settings_json);
Result<void> reset_default_template(CommandContext& context);
// Takes a file name, whereas delete_custom_block takes a block id; both are strings, so the
// compiler does not notice a mix-up.
Result<void> restore_default_block(CommandContext& context, std::string filename);
Result<std::vector<std::string>> save_article_and_assets_api(CommandContext& context,
                                                             std::string project_name,
                                                             records::Article article);
Result<void> save_custom_block(CommandContext& context, std::string block_id, std::string name,
                               std::string html, std::string block_group, std::string allowed_area);
// The id must pass check_short_id: 128 bytes are accepted, 129 are refused with
// ERR_INVALID_TEMPLATE_ID.
Result<void> save_custom_template(CommandContext& context, std::string template_id,
                                  std::string html);
Result<void> sync_internal_templates_to_db(CommandContext& context,
                                           std::vector<records::InternalTemplate> templates);
// The site layout is written first; the named layouts follow only when that succeeded and
// layouts_json is present. Leaving layouts_json out therefore keeps the stored named layouts as
// they are.
Result<void> update_project_layout_api(CommandContext& context, std::string project_name,
                                       std::string layout_json,
                                       std::optional<std::string> layouts_json,
                                       std::optional<std::string> custom_site_data_json);

}  // namespace quorvane::api::articles
