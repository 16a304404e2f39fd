/*
 * Declares functions that each take the CommandContext by reference, their arguments by value, and
 * answer a Result, so a failure travels back as an error value. The shown bodies keep no state
 * between calls: those that read or write a project's rows find its database by the project name
 * on each call. An optional inside the Result separates "nothing to answer" from a failure, so
 * callers have to check both levels.
 */
#pragma once
// The command bodies of the projects area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::projects {

// The body does not use `lang`; only the name and the blog data reach the creation workflow.
Result<std::vector<std::string>> create_new_project_api(CommandContext& context,
                                                        std::string project_name,
                                                        records::BlogData blog_data,
                                                        std::string lang);
Result<records::DeleteProjectReport> delete_blog_project(CommandContext& context,
                                                         std::string account_id, std::string name,
                                                         records::DeleteProjectOptions options);
Result<void> delete_cloud_worker_only_command(CommandContext& context, std::string account_id,
                                              std::string name);
// Answers one settings text per stored row, without its block type or instance number, so the rows
// cannot be told apart by the answer alone.
Result<std::vector<std::string>> get_block_instances_settings_api(CommandContext& context,
                                                                  std::string project_name);
// Answers the JSON form of LocalProjectEntry (a json::Value until that record type exists).
Result<json::Value> get_local_projects(CommandContext& context);
// Answers the JSON form of LocalProjectDomain (a json::Value until that record type exists).
Result<json::Value> get_local_projects_domains_api(CommandContext& context);
Result<void> initialize_project_database_api(CommandContext& context, std::string project_name);
// An empty optional means the article has no layout row.
Result<std::optional<std::string>> load_article_layout_api(CommandContext& context,
                                                           std::string project_name,
                                                           std::int64_t article_id);
// An empty optional stands for an unknown block type as well as for a missing row.
Result<std::optional<std::string>> load_block_instance_api(CommandContext& context,
                                                           std::string project_name,
                                                           std::string block_type,
                                                           std::int64_t instance_number);
Result<std::optional<std::string>> load_project_editor_config_api(CommandContext& context,
                                                                  std::string project_name);
Result<std::optional<records::ProjectMetadata>> load_project_metadata_api(CommandContext& context,
                                                                          std::string project_name);
Result<void> save_article_layout_api(CommandContext& context, std::string project_name,
                                     std::int64_t article_id, std::string layouts_json);
// Unlike the load, an unknown block type is an error here, since there is no number to store the
// row under.
Result<void> save_block_instance_api(CommandContext& context, std::string project_name,
                                     std::string block_type, std::int64_t instance_number,
                                     std::string settings_json);
Result<void> save_project_editor_config_api(CommandContext& context, std::string project_name,
                                            std::string config_json);
// The settings text is parsed before the database is opened, so a refused text leaves the stored
// row untouched.
Result<void> save_project_metadata_api(CommandContext& context, std::string project_name,
                                       records::ProjectMetadata metadata);
Result<void> update_project_adsense_api(CommandContext& context, std::string project_name,
                                        std::string adsense_code);
Result<void> update_project_custom_key_api(CommandContext& context, std::string project_name,
                                           std::string key, json::Value value);
// Success speaks for the project row only: the result of the second write, to the home page's
// excerpt, is discarded.
Result<void> update_project_seo_api(CommandContext& context, std::string project_name,
                                    std::string site_title, std::string site_description);
// Succeeds with an empty optional whatever the name.
Result<std::optional<records::BlogData>> get_last_deployed_data(CommandContext& context,
                                                                std::string name);
// Succeeds without storing the data.
Result<void> save_last_updated_state(CommandContext& context, std::string name,
                                     records::BlogData data);

}  // namespace quorvane::api::projects
