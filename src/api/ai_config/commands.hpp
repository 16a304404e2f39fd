#pragma once
// The command bodies of the ai config area, one function per command and named
// like it. Arguments come in the order the command reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/command_context.hpp"
#include "json/value.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane::api::ai_config {

Result<json::Value> load_ai_keys_status_api(CommandContext& context);
Result<void> save_ai_keys_api(CommandContext& context, std::optional<std::string> gemini,
                              std::optional<std::string> chatgpt);
Result<std::string> generate_theme_via_custom_ai(CommandContext& context, std::string model,
                                                 std::string prompt, std::string system_prompt);
Result<std::vector<std::string>> get_chatgpt_models_api(CommandContext& context);
Result<std::vector<std::string>> get_gemini_models_api(CommandContext& context);

}  // namespace quorvane::api::ai_config
