#pragma once
// The command bodies of the system area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::system {

Result<std::optional<std::string>> load_project_api_token_api(CommandContext& context,
                                                              std::string project_name);
Result<std::optional<std::string>> load_r2_bucket_name_command(CommandContext& context,
                                                               std::string account_id);
Result<bool> load_secure_key_status_api(CommandContext& context, std::string key_id);
Result<records::Config> load_system_config_command(CommandContext& context);
// The installation's update feed address and gated download path (both empty
// without an update source) and the feed token of the credential store (null
// when none is stored or the store cannot be read).
Result<json::Value> load_update_feed_settings_api(CommandContext& context);
Result<void> save_project_api_token_api(CommandContext& context, std::string project_name,
                                        std::optional<std::string> token);
Result<void> save_secure_key_api(CommandContext& context, std::string key_id,
                                 std::optional<std::string> value);
Result<void> save_system_config_command(CommandContext& context, records::Config cfg);
Result<std::int64_t> check_url_status(CommandContext& context, std::string url);
Result<std::vector<std::string>> cleanup_unused_media_files_api(CommandContext& context,
                                                                std::string project_name);
Result<void> delete_media_file_api(CommandContext& context, std::string name, std::string file_name,
                                   std::optional<std::string> sub_dir);
Result<json::Value> fetch_ogp_api(CommandContext& context, std::string url);
Result<std::string> fetch_remote_text_api(CommandContext& context, std::string url,
                                          std::optional<records::TextMap> headers_opt);
Result<std::string> get_contacts_data(CommandContext& context, std::string project_name,
                                      std::string subdomain, std::int64_t project_id,
                                      std::int64_t form_id, std::int64_t limit,
                                      std::int64_t last_id,
                                      std::optional<std::string> secret_token);
Result<void> open_in_browser(CommandContext& context, std::string url);
Result<void> open_preview_in_browser(CommandContext& context, std::string html);
Result<void> open_preview_window_command(CommandContext& context);
// From now on a request to close the calling window asks `question` with the
// two button labels and closes only on the confirmation; null closes at once.
Result<void> ask_before_closing_window(CommandContext& context, std::optional<std::string> question,
                                       std::string confirm_label, std::string cancel_label);
Result<void> write_preview_temp(CommandContext& context, std::string html);

}  // namespace quorvane::api::system
