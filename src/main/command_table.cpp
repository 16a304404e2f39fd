/*
 * Holds the commands the interface can call by name, one row each, and finds the row for a name.
 * `build_rows` is the single source: the compiler runs it to check the order of the names, and the
 * running program runs it once more, after which `rows` keeps the result. `find_command` relies on
 * that checked order for its binary search. A row carries the body wrapped in `Binding::run` and
 * the argument specs that decide how the call's JSON text is read, so call_intake.cpp looks the
 * row up before it reads the arguments.
 */
#include "main/command_table.hpp"

#include <algorithm>
#include <array>

#include "api/ai_config/commands.hpp"
#include "api/articles/commands.hpp"
#include "api/assets/commands.hpp"
#include "api/cloudflare/commands.hpp"
#include "api/database/commands.hpp"
#include "api/file_assets/commands.hpp"
#include "api/projects/commands.hpp"
#include "api/publishing/commands.hpp"
#include "api/system/commands.hpp"
#include "api/updater/commands.hpp"
#include "api/utils/commands.hpp"
#include "articles/media_import.hpp"
#include "main/command_binding.hpp"

namespace quorvane::api {
namespace {

using binding::argument;
using binding::byte_list_argument;
using binding::command;
using T = ArgumentType;

// One row per command, kept in ascending byte order of the names, each name
// once (checked while the program is compiled, below), so that a command is
// found by halving the table. Arguments are listed in the order they are read.
constexpr std::vector<CommandRow> build_rows() {
  // The compiler compares a row's argument types with the body's parameters, position by position,
  // but not the keys. In add_block_preset three texts follow one another, so swapping "id" and
  // "label" would still compile and hand the label to the body in the id's place. Some names and
  // keys are spelled again elsewhere and must change together: call_order.cpp names
  // save_article_and_assets_api and delete_article_api with the keys projectName, article and
  // articleId, and call_intake.cpp names write_binary_file_command to give its arguments' text a
  // limit of its own.
  std::vector<CommandRow> rows{
      command<&articles::add_block_preset>("add_block_preset", RunMode::synchronous, "null",
                                           argument<T::text>("id"), argument<T::text>("label"),
                                           argument<T::text>("html")),
      command<&articles::add_media_asset_api>(
          "add_media_asset_api", RunMode::asynchronous, "text", argument<T::text>("projectName"),
          argument<T::optional_text>("srcPathOpt"), argument<T::optional_text>("subDirOpt")),
      command<&articles::add_pasted_media_asset_api>(
          "add_pasted_media_asset_api", RunMode::asynchronous, "text",
          argument<T::text>("projectName"),
          byte_list_argument("imageBytes", quorvane::articles::largest_pasted_image,
                             &quorvane::articles::pasted_image_too_large_text),
          argument<T::text>("ext")),
      command<&articles::add_taxonomy_term>(
          "add_taxonomy_term", RunMode::synchronous, "null", argument<T::text>("name"),
          argument<T::text>("taxonomyId"), argument<T::text>("termName")),
      command<&system::ask_before_closing_window>("ask_before_closing_window", RunMode::synchronous,
                                                  "null", argument<T::optional_text>("question"),
                                                  argument<T::text>("confirmLabel"),
                                                  argument<T::text>("cancelLabel")),
      command<&assets::audit_local_assets_api>("audit_local_assets_api", RunMode::asynchronous,
                                               "AssetIntegrityReport",
                                               argument<T::text>("projectName")),
      command<&utils::check_file_exists>("check_file_exists", RunMode::synchronous, "boolean",
                                         argument<T::text>("path")),
      command<&cloudflare::check_publish_login>("check_publish_login", RunMode::asynchronous,
                                                "text", argument<T::text>("accountId")),
      command<&cloudflare::check_r2_status_api>("check_r2_status_api", RunMode::asynchronous,
                                                "boolean", argument<T::text>("accountId")),
      command<&system::check_url_status>("check_url_status", RunMode::asynchronous, "number",
                                         argument<T::text>("url")),
      command<&database::check_worker_token_api>("check_worker_token_api", RunMode::asynchronous,
                                                 "boolean", argument<T::text>("name"),
                                                 argument<T::text>("subdomain")),
      command<&cloudflare::check_wrangler_login>("check_wrangler_login", RunMode::asynchronous,
                                                 "text"),
      command<&utils::cleanup_all_orphan_caches_api>("cleanup_all_orphan_caches_api",
                                                     RunMode::synchronous, "list of texts"),
      command<&publishing::cleanup_orphan_r2_project_api>("cleanup_orphan_r2_project_api",
                                                          RunMode::asynchronous, "null",
                                                          argument<T::text>("projectName")),
      command<&articles::cleanup_selected_taxonomy_terms_api>(
          "cleanup_selected_taxonomy_terms_api", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::integer_list>("termIds")),
      command<&system::cleanup_unused_media_files_api>("cleanup_unused_media_files_api",
                                                       RunMode::asynchronous, "list of texts",
                                                       argument<T::text>("projectName")),
      command<&database::commit_deployed_db_command>(
          "commit_deployed_db_command", RunMode::asynchronous, "null", argument<T::text>("name"),
          argument<T::text>("subdomain"), argument<T::integer>("projectId"),
          argument<T::optional_boolean>("builtCopy")),
      command<&database::compare_articles_by_ids>("compare_articles_by_ids", RunMode::asynchronous,
                                                  "JSON value", argument<T::text>("name"),
                                                  argument<T::integer_list>("ids")),
      command<&database::compare_deployed_db_command>("compare_deployed_db_command",
                                                      RunMode::synchronous, "DeployDiffReport",
                                                      argument<T::text>("name")),
      command<&cloudflare::connect_r2_custom_domain_command>(
          "connect_r2_custom_domain_command", RunMode::asynchronous, "text",
          argument<T::text>("accountId"), argument<T::text>("parentDomain"),
          argument<T::text>("apiToken")),
      command<&utils::copy_file_command>("copy_file_command", RunMode::synchronous, "null",
                                         argument<T::text>("src"), argument<T::text>("dest")),
      command<&cloudflare::create_common_r2_bucket_command>("create_common_r2_bucket_command",
                                                            RunMode::asynchronous, "text",
                                                            argument<T::text>("accountId")),
      command<&utils::create_dir_all_command>("create_dir_all_command", RunMode::synchronous,
                                              "null", argument<T::text>("path")),
      command<&projects::create_new_project_api>("create_new_project_api", RunMode::asynchronous,
                                                 "list of texts", argument<T::text>("projectName"),
                                                 argument<T::blog_data>("blogData"),
                                                 argument<T::text>("lang")),
      command<&cloudflare::create_private_r2_backup_bucket_command>(
          "create_private_r2_backup_bucket_command", RunMode::asynchronous, "text",
          argument<T::text>("accountId")),
      command<&cloudflare::debug_wrangler_auth_status_api>("debug_wrangler_auth_status_api",
                                                           RunMode::asynchronous, "text"),
      command<&articles::delete_article_api>("delete_article_api", RunMode::asynchronous, "null",
                                             argument<T::text>("projectName"),
                                             argument<T::integer>("articleId")),
      command<&articles::delete_block_instance_api>(
          "delete_block_instance_api", RunMode::synchronous, "boolean",
          argument<T::text>("projectName"), argument<T::text>("blockType"),
          argument<T::integer>("instanceNumber")),
      command<&articles::delete_block_preset>("delete_block_preset", RunMode::synchronous, "null",
                                              argument<T::text>("name"), argument<T::text>("id")),
      command<&projects::delete_blog_project>("delete_blog_project", RunMode::asynchronous,
                                              "DeleteProjectReport", argument<T::text>("accountId"),
                                              argument<T::text>("name"),
                                              argument<T::delete_project_options>("options")),
      command<&projects::delete_cloud_worker_only_command>(
          "delete_cloud_worker_only_command", RunMode::asynchronous, "null",
          argument<T::text>("accountId"), argument<T::text>("name")),
      command<&articles::delete_custom_block>("delete_custom_block", RunMode::synchronous, "null",
                                              argument<T::text>("blockId")),
      command<&articles::delete_custom_template>("delete_custom_template", RunMode::synchronous,
                                                 "null", argument<T::text>("templateId")),
      command<&file_assets::delete_file_asset_api>(
          "delete_file_asset_api", RunMode::asynchronous, "null", argument<T::text>("projectName"),
          argument<T::integer>("projectId"), argument<T::text>("fileHash"),
          argument<T::text>("extension"), argument<T::text>("category")),
      command<&utils::delete_local_project_only>("delete_local_project_only", RunMode::synchronous,
                                                 "null", argument<T::text>("name")),
      command<&system::delete_media_file_api>(
          "delete_media_file_api", RunMode::asynchronous, "null", argument<T::text>("name"),
          argument<T::text>("fileName"), argument<T::optional_text>("subDir")),
      command<&publishing::delete_orphan_d1_records_api>("delete_orphan_d1_records_api",
                                                         RunMode::asynchronous, "null",
                                                         argument<T::text_list>("orphanNames")),
      command<&database::delete_orphan_kv_backups_api>("delete_orphan_kv_backups_api",
                                                       RunMode::asynchronous, "null",
                                                       argument<T::text_list>("keys")),
      command<&publishing::delete_single_file_from_r2_api>(
          "delete_single_file_from_r2_api", RunMode::asynchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("subDir"),
          argument<T::text>("fileName")),
      command<&articles::delete_taxonomy_term>(
          "delete_taxonomy_term", RunMode::synchronous, "null", argument<T::text>("name"),
          argument<T::text>("taxonomyId"), argument<T::text>("termName")),
      command<&publishing::deploy_wrangler_api>("deploy_wrangler_api", RunMode::asynchronous,
                                                "text", argument<T::text>("currentDir"),
                                                argument<T::text>("accountId")),
      command<&publishing::detect_orphan_d1_projects_api>(
          "detect_orphan_d1_projects_api", RunMode::asynchronous, "list of OrphanD1Project",
          argument<T::text_list>("activeNames")),
      command<&database::detect_orphan_kv_backups_api>(
          "detect_orphan_kv_backups_api", RunMode::asynchronous, "list of KvBackupEntry"),
      command<&publishing::detect_orphan_r2_projects_api>("detect_orphan_r2_projects_api",
                                                          RunMode::asynchronous, "list of texts"),
      command<&assets::edit_image_api>(
          "edit_image_api", RunMode::asynchronous, "ImageEditResult",
          argument<T::text>("projectName"), argument<T::text>("imagePath"),
          argument<T::image_crop_params>("crop"), argument<T::image_resize_params>("resize"),
          argument<T::text>("format"), argument<T::unsigned_8>("quality"),
          argument<T::boolean>("isPreview"), argument<T::optional_text>("subDir"),
          argument<T::optional_integer>("editStartTime")),
      command<&system::fetch_ogp_api>("fetch_ogp_api", RunMode::asynchronous, "JSON object",
                                      argument<T::text>("url")),
      command<&system::fetch_remote_text_api>("fetch_remote_text_api", RunMode::asynchronous,
                                              "text", argument<T::text>("url"),
                                              argument<T::optional_text_map>("headersOpt")),
      command<&assets::fix_local_assets_alignment_api>(
          "fix_local_assets_alignment_api", RunMode::asynchronous, "null",
          argument<T::text>("projectName"), argument<T::json_value_list>("missingAssets"),
          argument<T::json_value_list>("orphanAssets")),
      command<&ai_config::generate_theme_via_custom_ai>(
          "generate_theme_via_custom_ai", RunMode::asynchronous, "text", argument<T::text>("model"),
          argument<T::text>("prompt"), argument<T::text>("systemPrompt")),
      command<&utils::get_app_paths>("get_app_paths", RunMode::synchronous, "JSON object"),
      command<&updater::get_applied_updates_history_api>(
          "get_applied_updates_history_api", RunMode::synchronous, "list of AppUpdateRecord"),
      command<&assets::get_article_assets_status_api>(
          "get_article_assets_status_api", RunMode::synchronous, "list of ArticleAssetStatus",
          argument<T::text>("projectName"), argument<T::integer>("articleId")),
      command<&articles::get_article_details_with_assets_api>(
          "get_article_details_with_assets_api", RunMode::asynchronous, "JSON object",
          argument<T::text>("projectName"), argument<T::integer>("articleId"),
          argument<T::integer>("articleType")),
      command<&articles::get_article_resolved_assets_api>(
          "get_article_resolved_assets_api", RunMode::asynchronous, "list of ResolvedAssetFile",
          argument<T::text>("projectName"), argument<T::integer>("articleId")),
      command<&articles::get_articles_count_api>("get_articles_count_api", RunMode::asynchronous,
                                                 "number", argument<T::text>("projectName"),
                                                 argument<T::integer>("articleType"),
                                                 argument<T::optional_i32>("status")),
      command<&articles::get_articles_paged_with_assets_api>(
          "get_articles_paged_with_assets_api", RunMode::asynchronous, "JSON value",
          argument<T::text>("projectName"), argument<T::integer>("articleType"),
          argument<T::optional_i32>("status"), argument<T::integer>("limit"),
          argument<T::integer>("offset")),
      command<&database::get_backup_history_api>("get_backup_history_api", RunMode::synchronous,
                                                 "list of texts", argument<T::text>("name")),
      command<&database::get_backup_sizes_api>("get_backup_sizes_api", RunMode::synchronous,
                                               "BackupSizes", argument<T::text>("name")),
      command<&projects::get_block_instances_settings_api>("get_block_instances_settings_api",
                                                           RunMode::synchronous, "list of texts",
                                                           argument<T::text>("projectName")),
      command<&articles::get_block_manager_integrated_data_api>(
          "get_block_manager_integrated_data_api", RunMode::synchronous,
          "list of BlockTypeWithInstances", argument<T::text>("projectName")),
      command<&articles::get_block_presets>("get_block_presets", RunMode::synchronous, "JSON value",
                                            argument<T::text>("name")),
      command<&utils::get_build_assets_summary>("get_build_assets_summary", RunMode::synchronous,
                                                "AssetsSummary", argument<T::text>("name")),
      command<&ai_config::get_chatgpt_models_api>("get_chatgpt_models_api", RunMode::asynchronous,
                                                  "list of texts"),
      command<&cloudflare::get_cloudflare_accounts>("get_cloudflare_accounts",
                                                    RunMode::asynchronous, "JSON value",
                                                    argument<T::text>("token")),
      command<&cloudflare::get_cloudflare_workers>("get_cloudflare_workers", RunMode::asynchronous,
                                                   "JSON value", argument<T::text>("token"),
                                                   argument<T::text>("accountId")),
      command<&system::get_contacts_data>(
          "get_contacts_data", RunMode::asynchronous, "text", argument<T::text>("projectName"),
          argument<T::text>("subdomain"), argument<T::integer>("projectId"),
          argument<T::integer>("formId"), argument<T::integer>("limit"),
          argument<T::integer>("lastId"), argument<T::optional_text>("secretToken")),
      command<&articles::get_custom_blocks>("get_custom_blocks", RunMode::synchronous,
                                            "list of texts"),
      command<&articles::get_custom_templates>("get_custom_templates", RunMode::synchronous,
                                               "list of texts"),
      command<&assets::get_db_media_assets_api>(
          "get_db_media_assets_api", RunMode::asynchronous, "list of MediaAssetItem",
          argument<T::text>("projectName"), argument<T::optional_integer>("limit"),
          argument<T::optional_integer>("offset"), argument<T::optional_text>("sortBy"),
          argument<T::optional_text>("order"), argument<T::optional_text>("search")),
      command<&database::get_deployed_statuses_api>("get_deployed_statuses_api",
                                                    RunMode::synchronous, "JSON object",
                                                    argument<T::text>("name")),
      command<&articles::get_editor_layout_blocks_api>(
          "get_editor_layout_blocks_api", RunMode::synchronous, "list of CustomBlockEntry"),
      command<&file_assets::get_file_assets_api>(
          "get_file_assets_api", RunMode::synchronous, "list of FileAsset",
          argument<T::text>("projectName"), argument<T::integer>("projectId"),
          argument<T::optional_text>("category")),
      command<&utils::get_folder_assets_summary_api>("get_folder_assets_summary_api",
                                                     RunMode::synchronous, "AssetsSummary",
                                                     argument<T::text>("path")),
      command<&ai_config::get_gemini_models_api>("get_gemini_models_api", RunMode::asynchronous,
                                                 "list of texts"),
      command<&projects::get_last_deployed_data>("get_last_deployed_data", RunMode::asynchronous,
                                                 "null", argument<T::text>("name")),
      command<&database::get_local_db_structure>("get_local_db_structure", RunMode::synchronous,
                                                 "list of DbTableInfo", argument<T::text>("name"),
                                                 argument<T::text>("dbType")),
      command<&database::get_local_db_table_data>(
          "get_local_db_table_data", RunMode::asynchronous, "JSON object",
          argument<T::text>("name"), argument<T::text>("tableName"), argument<T::text>("dbType"),
          argument<T::optional_integer>("limit"), argument<T::optional_integer>("offset")),
      command<&projects::get_local_projects>("get_local_projects", RunMode::synchronous,
                                             "list of LocalProjectEntry"),
      command<&projects::get_local_projects_domains_api>(
          "get_local_projects_domains_api", RunMode::synchronous, "list of LocalProjectDomain"),
      command<&file_assets::get_local_storage_audit_api>(
          "get_local_storage_audit_api", RunMode::asynchronous, "list of StorageSummary",
          argument<T::text>("accountId")),
      command<&assets::get_media_base64_api>("get_media_base64_api", RunMode::asynchronous, "text",
                                             argument<T::text>("name"),
                                             argument<T::text>("fileName")),
      command<&assets::get_media_diff_api>("get_media_diff_api", RunMode::asynchronous, "MediaDiff",
                                           argument<T::text>("projectName")),
      command<&utils::get_media_files_api>("get_media_files_api", RunMode::synchronous,
                                           "list of texts", argument<T::text>("name"),
                                           argument<T::optional_boolean>("isBuild")),
      command<&cloudflare::get_or_create_d1_assets_db_command>("get_or_create_d1_assets_db_command",
                                                               RunMode::asynchronous, "text",
                                                               argument<T::text>("accountId")),
      command<&cloudflare::get_or_create_d1_db_command>("get_or_create_d1_db_command",
                                                        RunMode::asynchronous, "text",
                                                        argument<T::text>("accountId")),
      command<&cloudflare::get_or_create_kv_namespace_command>("get_or_create_kv_namespace_command",
                                                               RunMode::asynchronous, "text",
                                                               argument<T::text>("accountId")),
      command<&file_assets::get_project_build_data_api>(
          "get_project_build_data_api", RunMode::asynchronous, "ProjectBuildData",
          argument<T::text>("projectName"), argument<T::optional_boolean>("forPublish")),
      command<&utils::get_project_build_dir_api>("get_project_build_dir_api", RunMode::synchronous,
                                                 "text", argument<T::text>("name")),
      command<&file_assets::get_project_resolved_assets_api>("get_project_resolved_assets_api",
                                                             RunMode::asynchronous, "JSON object",
                                                             argument<T::text>("projectName")),
      command<&articles::get_published_pages_api>("get_published_pages_api", RunMode::asynchronous,
                                                  "JSON value", argument<T::text>("projectName")),
      command<&publishing::get_r2_objects_api>("get_r2_objects_api", RunMode::asynchronous,
                                               "JSON value", argument<T::text>("projectName")),
      command<&cloudflare::get_r2_objects_by_prefix_api>(
          "get_r2_objects_by_prefix_api", RunMode::asynchronous, "JSON value",
          argument<T::text>("projectName"), argument<T::text>("subDir")),
      command<&articles::get_taxonomy_terms_usage_api>(
          "get_taxonomy_terms_usage_api", RunMode::synchronous, "JSON value",
          argument<T::text>("projectName"), argument<T::text>("taxonomyId")),
      command<&assets::get_unused_media_assets_api>(
          "get_unused_media_assets_api", RunMode::asynchronous, "list of UnusedMediaItem",
          argument<T::text>("projectName")),
      command<&cloudflare::get_workers_subdomain_command>("get_workers_subdomain_command",
                                                          RunMode::asynchronous, "text",
                                                          argument<T::text>("accountId")),
      command<&file_assets::initialize_file_assets_db_api>("initialize_file_assets_db_api",
                                                           RunMode::synchronous, "null",
                                                           argument<T::text>("projectName")),
      command<&projects::initialize_project_database_api>("initialize_project_database_api",
                                                          RunMode::synchronous, "null",
                                                          argument<T::text>("projectName")),
      command<&cloudflare::load_account_config_command>("load_account_config_command",
                                                        RunMode::synchronous, "AccountConfig"),
      command<&ai_config::load_ai_keys_status_api>("load_ai_keys_status_api", RunMode::asynchronous,
                                                   "JSON object"),
      command<&projects::load_article_layout_api>("load_article_layout_api", RunMode::synchronous,
                                                  "text or null", argument<T::text>("projectName"),
                                                  argument<T::integer>("articleId")),
      command<&projects::load_block_instance_api>("load_block_instance_api", RunMode::synchronous,
                                                  "text or null", argument<T::text>("projectName"),
                                                  argument<T::text>("blockType"),
                                                  argument<T::integer>("instanceNumber")),
      command<&database::load_blog_index_from_backup_api>(
          "load_blog_index_from_backup_api", RunMode::asynchronous, "BlogData",
          argument<T::text>("name"), argument<T::text>("timestamp")),
      command<&system::load_project_api_token_api>("load_project_api_token_api",
                                                   RunMode::asynchronous, "text or null",
                                                   argument<T::text>("projectName")),
      command<&projects::load_project_editor_config_api>("load_project_editor_config_api",
                                                         RunMode::synchronous, "text or null",
                                                         argument<T::text>("projectName")),
      command<&projects::load_project_metadata_api>("load_project_metadata_api",
                                                    RunMode::synchronous, "ProjectMetadata or null",
                                                    argument<T::text>("projectName")),
      command<&publishing::load_project_storage_config_command>(
          "load_project_storage_config_command", RunMode::synchronous, "ProjectStorageConfig",
          argument<T::text>("projectName")),
      command<&system::load_r2_bucket_name_command>("load_r2_bucket_name_command",
                                                    RunMode::synchronous, "text or null",
                                                    argument<T::text>("accountId")),
      command<&system::load_secure_key_status_api>("load_secure_key_status_api",
                                                   RunMode::asynchronous, "boolean",
                                                   argument<T::text>("keyId")),
      command<&system::load_system_config_command>("load_system_config_command",
                                                   RunMode::synchronous, "Config"),
      command<&articles::load_template_file>("load_template_file", RunMode::asynchronous, "text",
                                             argument<T::text>("filename")),
      command<&articles::load_template_files>("load_template_files", RunMode::asynchronous,
                                              "JSON object", argument<T::text_list>("filenames")),
      command<&system::load_update_feed_settings_api>("load_update_feed_settings_api",
                                                      RunMode::asynchronous, "JSON object"),
      command<&utils::minify_html_api>("minify_html_api", RunMode::asynchronous, "text",
                                       argument<T::text>("html")),
      command<&utils::minify_html_pages_api>("minify_html_pages_api", RunMode::asynchronous,
                                             "list of texts", argument<T::text_list>("pages")),
      command<&system::open_in_browser>("open_in_browser", RunMode::asynchronous, "null",
                                        argument<T::text>("url")),
      command<&system::open_preview_in_browser>("open_preview_in_browser", RunMode::asynchronous,
                                                "null", argument<T::text>("html")),
      command<&system::open_preview_window_command>("open_preview_window_command",
                                                    RunMode::asynchronous, "null"),
      command<&assets::optimize_media_file_command>(
          "optimize_media_file_command", RunMode::synchronous, "text",
          argument<T::text>("projectName"), argument<T::text>("fileName"),
          argument<T::optional_u32>("targetWidth"), argument<T::text>("format")),
      command<&utils::pick_file_dialog_api>("pick_file_dialog_api", RunMode::synchronous,
                                            "text or null"),
      command<&database::query_project_data_api>(
          "query_project_data_api", RunMode::asynchronous, "JSON value",
          argument<T::text>("projectName"), argument<T::text>("tableName"),
          argument<T::text_list>("selectColumns"), argument<T::optional_text>("filterColumn"),
          argument<T::optional_json_value>("filterValue")),
      command<&utils::read_text_file>("read_text_file", RunMode::synchronous, "text",
                                      argument<T::text>("path")),
      command<&updater::record_applied_update_api>(
          "record_applied_update_api", RunMode::synchronous, "null", argument<T::text>("version"),
          argument<T::text>("downloadUrl")),
      command<&articles::register_new_block_instance_api>(
          "register_new_block_instance_api", RunMode::synchronous, "text",
          argument<T::text>("projectName"), argument<T::text>("blockType"),
          argument<T::text>("settingsJson")),
      command<&utils::remove_stale_site_pages_api>(
          "remove_stale_site_pages_api", RunMode::asynchronous, "list of texts",
          argument<T::text>("path"), argument<T::text_list>("keep")),
      command<&articles::reset_default_template>("reset_default_template", RunMode::synchronous,
                                                 "null"),
      command<&database::restore_backup_api>("restore_backup_api", RunMode::asynchronous, "null",
                                             argument<T::text>("name"),
                                             argument<T::text>("timestamp")),
      command<&database::restore_cloud_backup_api>(
          "restore_cloud_backup_api", RunMode::asynchronous, "null", argument<T::text>("name"),
          argument<T::text>("subdomain"), argument<T::text>("timestamp")),
      command<&articles::restore_default_block>("restore_default_block", RunMode::synchronous,
                                                "null", argument<T::text>("filename")),
      command<&cloudflare::run_wrangler_login>("run_wrangler_login", RunMode::asynchronous, "text"),
      command<&cloudflare::run_wrangler_logout>("run_wrangler_logout", RunMode::asynchronous,
                                                "null"),
      command<&cloudflare::save_account_config_command>(
          "save_account_config_command", RunMode::synchronous, "null",
          argument<T::text>("parentDomain"), argument<T::text>("customDomain"),
          argument<T::text>("zoneId")),
      command<&cloudflare::save_account_subdomain_command>("save_account_subdomain_command",
                                                           RunMode::synchronous, "null",
                                                           argument<T::text>("subdomain")),
      command<&ai_config::save_ai_keys_api>("save_ai_keys_api", RunMode::asynchronous, "null",
                                            argument<T::optional_text>("gemini"),
                                            argument<T::optional_text>("chatgpt")),
      command<&articles::save_article_and_assets_api>(
          "save_article_and_assets_api", RunMode::asynchronous, "list of texts",
          argument<T::text>("projectName"), argument<T::article>("article")),
      command<&projects::save_article_layout_api>(
          "save_article_layout_api", RunMode::synchronous, "null", argument<T::text>("projectName"),
          argument<T::integer>("articleId"), argument<T::text>("layoutsJson")),
      command<&projects::save_block_instance_api>(
          "save_block_instance_api", RunMode::synchronous, "null", argument<T::text>("projectName"),
          argument<T::text>("blockType"), argument<T::integer>("instanceNumber"),
          argument<T::text>("settingsJson")),
      command<&articles::save_custom_block>(
          "save_custom_block", RunMode::synchronous, "null", argument<T::text>("blockId"),
          argument<T::text>("name"), argument<T::text>("html"), argument<T::text>("blockGroup"),
          argument<T::text>("allowedArea")),
      command<&articles::save_custom_template>("save_custom_template", RunMode::synchronous, "null",
                                               argument<T::text>("templateId"),
                                               argument<T::text>("html")),
      command<&projects::save_last_updated_state>("save_last_updated_state", RunMode::synchronous,
                                                  "null", argument<T::text>("name"),
                                                  argument<T::blog_data>("data")),
      command<&system::save_project_api_token_api>(
          "save_project_api_token_api", RunMode::asynchronous, "null",
          argument<T::text>("projectName"), argument<T::optional_text>("token")),
      command<&projects::save_project_editor_config_api>(
          "save_project_editor_config_api", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("configJson")),
      command<&projects::save_project_metadata_api>(
          "save_project_metadata_api", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::project_metadata>("metadata")),
      command<&publishing::save_project_storage_config_command>(
          "save_project_storage_config_command", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("imageDest"),
          argument<T::text>("backupDest")),
      command<&system::save_secure_key_api>("save_secure_key_api", RunMode::asynchronous, "null",
                                            argument<T::text>("keyId"),
                                            argument<T::optional_text>("value")),
      command<&system::save_system_config_command>(
          "save_system_config_command", RunMode::synchronous, "null", argument<T::config>("cfg")),
      command<&publishing::set_wrangler_secret_api>(
          "set_wrangler_secret_api", RunMode::asynchronous, "text", argument<T::text>("currentDir"),
          argument<T::text>("projectName"), argument<T::text>("secretValue")),
      command<&cloudflare::setup_r2_custom_domain_api>(
          "setup_r2_custom_domain_api", RunMode::asynchronous, "null",
          argument<T::text>("accountId"), argument<T::text>("customDomain"),
          argument<T::text>("zoneId"), argument<T::text>("bucketName")),
      command<&publishing::sync_build_media_to_r2_api>(
          "sync_build_media_to_r2_api", RunMode::asynchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("accountId"),
          argument<T::text>("bucketName")),
      command<&articles::sync_internal_templates_to_db>("sync_internal_templates_to_db",
                                                        RunMode::synchronous, "null",
                                                        argument<T::template_list>("templates")),
      command<&publishing::sync_r2_alignment_api>(
          "sync_r2_alignment_api", RunMode::asynchronous, "null", argument<T::text>("projectName"),
          argument<T::text>("subDir"), argument<T::text_list>("toCopy"),
          argument<T::text_list>("toDelete")),
      command<&cloudflare::test_r2_upload_and_fetch_api>(
          "test_r2_upload_and_fetch_api", RunMode::asynchronous, "R2ConnectionTestResult",
          argument<T::text>("accountId"), argument<T::text>("customDomain"),
          argument<T::text>("bucketName")),
      command<&updater::trigger_time_travel_api>("trigger_time_travel_api", RunMode::asynchronous,
                                                 "null", argument<T::text>("downloadUrl")),
      command<&projects::update_project_adsense_api>(
          "update_project_adsense_api", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("adsenseCode")),
      command<&projects::update_project_custom_key_api>(
          "update_project_custom_key_api", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("key"),
          argument<T::json_value>("value")),
      command<&articles::update_project_layout_api>(
          "update_project_layout_api", RunMode::synchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("layoutJson"),
          argument<T::optional_text>("layoutsJson"),
          argument<T::optional_text>("customSiteDataJson")),
      command<&projects::update_project_seo_api>(
          "update_project_seo_api", RunMode::synchronous, "null", argument<T::text>("projectName"),
          argument<T::text>("siteTitle"), argument<T::text>("siteDescription")),
      command<&publishing::upload_batch_to_r2_api>(
          "upload_batch_to_r2_api", RunMode::asynchronous, "null", argument<T::text>("projectName"),
          argument<T::text>("subDir"), argument<T::text_list>("fileNames")),
      command<&file_assets::upload_file_asset_to_r2_api>(
          "upload_file_asset_to_r2_api", RunMode::asynchronous, "FileAsset",
          argument<T::text>("projectName"), argument<T::integer>("projectId"),
          argument<T::optional_text>("srcPathOpt")),
      command<&publishing::upload_single_file_to_r2_api>(
          "upload_single_file_to_r2_api", RunMode::asynchronous, "null",
          argument<T::text>("projectName"), argument<T::text>("subDir"),
          argument<T::text>("fileName")),
      command<&publishing::verify_r2_alignment_api>(
          "verify_r2_alignment_api", RunMode::asynchronous, "AlignmentReport",
          argument<T::text>("projectName"), argument<T::text>("subDir")),
      command<&cloudflare::verify_r2_cache_status_api>(
          "verify_r2_cache_status_api", RunMode::asynchronous, "text",
          argument<T::text>("accountId"), argument<T::text>("customDomain"),
          argument<T::text>("bucketName"), argument<T::text>("objectKey")),
      command<&publishing::verify_r2_direct_alignment_api>(
          "verify_r2_direct_alignment_api", RunMode::asynchronous, "AlignmentReport",
          argument<T::text>("projectName"), argument<T::text>("subDir")),
      command<&cloudflare::verify_r2_domain_connection_api>("verify_r2_domain_connection_api",
                                                            RunMode::asynchronous, "boolean",
                                                            argument<T::text>("customDomain")),
      command<&utils::write_binary_file_command>(
          "write_binary_file_command", RunMode::asynchronous, "null", argument<T::text>("path"),
          byte_list_argument("contents", utils::largest_binary_file,
                             &utils::binary_file_too_large_text)),
      command<&system::write_preview_temp>("write_preview_temp", RunMode::asynchronous, "null",
                                           argument<T::text>("html")),
      command<&utils::write_text_file>("write_text_file", RunMode::synchronous, "null",
                                       argument<T::text>("path"), argument<T::text>("contents")),
      command<&utils::write_text_file_command>("write_text_file_command", RunMode::synchronous,
                                               "null", argument<T::text>("path"),
                                               argument<T::text>("content")),
  };
  // Returned by value, so the caller owns the rows. Memory that a vector takes during compilation
  // must be freed before the constant expression ends; the check below keeps to this, as its
  // temporary vector dies with the expression. For the same reason the filled vector cannot be
  // kept as a constexpr variable, and the program builds it again at run time. Each part of a row
  // must therefore stay usable in a constant expression: a limit's refusal is given as the address
  // of a function, which makes its text only when it is called.
  return rows;
}

// Fails to compile when a row is out of order or a name is written twice; the
// compiler names the first such row by its index (from 0) in the instantiation
// of MisplacedCommandRow<index>.
constexpr std::size_t rows_in_order = static_cast<std::size_t>(-1);
// Carries the index of a misplaced row as a template argument, because the compiler's message
// about a failed instantiation shows that argument. `rows_in_order` is the largest std::size_t,
// which no row can have as its index, and stands for a table in which nothing is misplaced. If the
// third row is the first one out of place, the type becomes MisplacedCommandRow<2>, and the 2
// leads to the row to move.
template <std::size_t misplaced>
struct MisplacedCommandRow {
  // The condition depends on the template parameter, so it is tested when the struct is
  // instantiated, not where the template is defined. In byte order digits come before the
  // underscore and the underscore before lower-case letters: get_article_resolved_assets_api
  // precedes get_articles_count_api because '_' (95) is less than 's' (115). A name that is the
  // beginning of another comes first, as write_text_file does before write_text_file_command. A
  // new get_blog_title would belong between get_block_presets and get_build_assets_summary.
  static_assert(misplaced == rows_in_order,
                "the command rows must ascend in byte order of their names, each name once");
  // Gives the check below a member to name: reading it makes the compiler instantiate the struct,
  // and with it the assertion above. It is true for whatever index is given, so a wrong order
  // shows up in that assertion and not in this value.
  static constexpr bool checked = true;
};
// Runs the whole of `build_rows` inside the compiler, so a misplaced row stops the build instead
// of making a lookup miss in the running program. `first_misplaced_row` gives an optional index.
// An empty one becomes `rows_in_order` through value_or and the struct's assertion holds; an index
// such as 5 selects MisplacedCommandRow<5>, whose assertion fails because 5 differs from
// `rows_in_order`.
static_assert(
    MisplacedCommandRow<first_misplaced_row(build_rows()).value_or(rows_in_order)>::checked);

}  // namespace
}  // namespace quorvane::api

namespace quorvane {
namespace {

// The comparison for std::lower_bound, which passes a row on the left and the wanted name on the
// right; hence the two different parameter types. It has to follow the same byte order as the
// check at compile time. A comparison that ignored case or followed a locale could send the search
// into the wrong half of the table and miss a row that is there.
bool name_before(const CommandRow& row, std::string_view name) {
  // Strictly less, so the row with the wanted name answers false and the search ends on that row
  // itself. With <= it would answer true, the search would end one row further on, and
  // `find_command` would report a known command as unknown. std::string_view compares the
  // characters as unsigned bytes and takes a shorter beginning as the smaller, so
  // load_template_file lies before load_template_files.
  return row.name < name;
}

// The one table the running program uses, shared by `command_table` and `find_command`. Both give
// out addresses inside it, so it must stay const and must not be rebuilt or grown: a vector that
// reallocates would leave those addresses pointing at freed memory.
const std::vector<CommandRow>& rows() {
  // A local static is built on the first call, and the language makes other threads that arrive in
  // the meantime wait until it is finished. That matters because `take_call` looks commands up on
  // the interface thread while the tasks it starts look them up too. Building on first use also
  // avoids depending on the order in which the globals of different source files are initialised.
  // Afterwards the table is only read, so lookups need no lock.
  static const std::vector<CommandRow> table = api::build_rows();
  return table;
}

}  // namespace

// Gives the rows in ascending order of their names as a view that neither copies nor owns them.
// The rows live in the static table behind `rows`, so a caller may keep the span after this call
// returns, though not use it once the program's static objects are being destroyed.
std::span<const CommandRow> command_table() {
  // The span is made from the referenced vector's own elements. This is sound only because `rows`
  // returns a reference to a static: a vector returned by value would be gone at the end of this
  // statement and the span would point at freed memory.
  return rows();
}

// Finds a row by its exact name, byte for byte: both "Read_text_file" and "read_text" give null,
// although a row read_text_file exists. Null is an ordinary answer that callers must test for;
// `read_arguments` in call_intake.cpp then parses the text as plain JSON, as there are no argument
// specs to go by. The row belongs to the static table, so the caller must not delete it and may
// keep the pointer while the program runs.
const CommandRow* find_command(std::string_view name) {
  // Bound by reference on purpose: with a plain `auto` each lookup would copy the whole table, and
  // the pointer returned below would refer to a copy that is destroyed on return.
  const auto& table = rows();
  // Yields the first row whose name is not before `name`: the match if there is one, otherwise the
  // place where such a row would be inserted. For "read_text" that is the row read_text_file; for
  // a name behind the last row, such as "zip", it is the end. The search halves the range each
  // time, so a table of 200 rows takes at most eight comparisons. It is valid only on sorted rows,
  // which the check at compile time ensures.
  auto found = std::lower_bound(table.begin(), table.end(), name, name_before);
  // The test for the end must come first: `||` then skips the second test, which would read a row
  // that does not exist. The second test is needed because the search gives a neighbour for an
  // absent name. An empty name, for example, lands on the first row, add_block_preset, and is
  // turned into null here.
  if (found == table.end() || found->name != name) return nullptr;
  // Turns the iterator into a plain pointer, so that one return type can express both a row and
  // none. The address is that of the row in the static table, as `table` is only a reference to
  // it.
  return &*found;
}

}  // namespace quorvane
