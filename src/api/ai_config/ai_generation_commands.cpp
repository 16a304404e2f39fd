// The AI services the assistant uses with the user's own keys: model lists and
// theme text. Each call reads its key afresh; nothing is kept.

#include "api/ai_config/commands.hpp"
#include "platform/secrets/secrets.hpp"
#include "system/ai_services.hpp"

namespace quorvane::api::ai_config {
namespace {

using quorvane::system::AiService;

// The stored key, the empty text included; an absent entry is refused.
Result<std::string> stored_key(AiService service) {
  const bool gemini = service == AiService::gemini;
  QV_TRY_ASSIGN(auto key, secrets::get_secure_key(gemini ? secrets::gemini_key_entry
                                                         : secrets::chatgpt_key_entry));
  if (!key) {
    return fail(gemini ? "Gemini API key is not registered" : "ChatGPT API key is not registered");
  }
  return std::move(*key);
}

}  // namespace

Result<std::vector<std::string>> get_gemini_models_api(CommandContext&) {
  QV_TRY_ASSIGN(std::string key, stored_key(AiService::gemini));
  return quorvane::system::list_gemini_models(key);
}

Result<std::vector<std::string>> get_chatgpt_models_api(CommandContext&) {
  QV_TRY_ASSIGN(std::string key, stored_key(AiService::openai));
  return quorvane::system::list_openai_models(key);
}

Result<std::string> generate_theme_via_custom_ai(CommandContext&, std::string model,
                                                 std::string prompt, std::string system_prompt) {
  // The model decides the service before any key is read.
  QV_TRY_ASSIGN(AiService service, quorvane::system::service_of_model(model));
  QV_TRY_ASSIGN(std::string key, stored_key(service));
  return quorvane::system::generate_text(service, key, model, system_prompt, prompt);
}

}  // namespace quorvane::api::ai_config
