// The AI service keys: stored and tested, never sent back to the interface.

#include "api/ai_config/commands.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::api::ai_config {
namespace {

// Absent or the placeholder: unchanged; empty: removed (a failed removal is
// reported); anything else: stored as it is.
Status apply_key(std::string_view entry, const std::optional<std::string>& key) {
  if (!key || *key == secrets::stored_key_placeholder) return {};
  if (key->empty()) return secrets::delete_secure_key(entry);
  return secrets::set_secure_key(entry, *key);
}

Result<bool> holds_text(std::string_view entry) {
  QV_TRY_ASSIGN(auto value, secrets::get_secure_key(entry));
  return value.has_value() && !value->empty();
}

}  // namespace

Result<json::Value> load_ai_keys_status_api(CommandContext&) {
  QV_TRY_ASSIGN(bool has_gemini, holds_text(secrets::gemini_key_entry));
  QV_TRY_ASSIGN(bool has_chatgpt, holds_text(secrets::chatgpt_key_entry));
  Result<json::Value> status(std::in_place, json::Object{});
  status->as_object().emplace("has_chatgpt", has_chatgpt);
  status->as_object().emplace("has_gemini", has_gemini);
  return status;
}

Result<void> save_ai_keys_api(CommandContext&, std::optional<std::string> gemini,
                              std::optional<std::string> chatgpt) {
  QV_TRY(apply_key(secrets::gemini_key_entry, gemini));
  return apply_key(secrets::chatgpt_key_entry, chatgpt);
}

}  // namespace quorvane::api::ai_config
