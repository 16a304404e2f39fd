// Placeholders for the bodies that are not written yet; each answers
// "ERR_NOT_BUILT: {name}".
// Move a body out of this file when it is written.

#include "api/ai_config/commands.hpp"

namespace quorvane::api::ai_config {

Result<std::string> generate_theme_via_custom_ai(CommandContext& context, std::string, std::string, std::string) { return not_built(context); }

Result<std::vector<std::string>> get_chatgpt_models_api(CommandContext& context) { return not_built(context); }

Result<std::vector<std::string>> get_gemini_models_api(CommandContext& context) { return not_built(context); }

}  // namespace quorvane::api::ai_config
