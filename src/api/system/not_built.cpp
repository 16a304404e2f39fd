// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/system/commands.hpp"

namespace quorvane::api::system {

Result<std::int64_t> check_url_status(CommandContext& context, std::string) { return not_built(context); }

Result<json::Value> fetch_ogp_api(CommandContext& context, std::string) { return not_built(context); }

Result<std::string> fetch_remote_text_api(CommandContext& context, std::string, std::optional<records::TextMap>) { return not_built(context); }

Result<std::string> get_contacts_data(CommandContext& context, std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::optional<std::string>) { return not_built(context); }

Result<void> open_in_browser(CommandContext& context, std::string) { return not_built(context); }

Result<void> open_preview_in_browser(CommandContext& context, std::string) { return not_built(context); }

Result<void> open_preview_window_command(CommandContext& context) { return not_built(context); }

Result<void> write_preview_temp(CommandContext& context, std::string) { return not_built(context); }

}  // namespace quorvane::api::system
