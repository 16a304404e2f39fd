#pragma once
// The Gemini and OpenAI model APIs: model lists and one-shot text generation.
//
// The Gemini key travels in the query of the request address, so no text made
// here (error texts included) carries an address or a key. Nothing is
// retried; there is no time-out, as with any long generation.

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::system {

enum class AiService { gemini, openai };

inline constexpr std::string_view default_gemini_model = "gemini-1.5-flash";
inline constexpr std::string_view default_openai_model = "gpt-4o-mini";

// The services' base addresses: QUORVANE_GEMINI_BASE_URL and
// QUORVANE_OPENAI_BASE_URL when set (for tests), else the public ones.
std::string gemini_base_url();
std::string openai_base_url();

// The service a model name belongs to ("gemini…" or "gpt…", case-sensitive);
// fails with "Unsupported AI model".
Result<AiService> service_of_model(std::string_view model);

// Model names from a list answer, as the commands answer them: Gemini's in
// the service's order with "models/" removed and only "gemini-" names kept;
// OpenAI's "gpt-4…" and "gpt-3.5…" ids sorted. The default name when none is
// kept.
std::vector<std::string> gemini_model_names(const json::Value& answer);
std::vector<std::string> openai_model_ids(const json::Value& answer);

// The request bodies of a generation.
json::Value gemini_generation_body(std::string_view system_prompt, std::string_view prompt);
json::Value openai_generation_body(std::string_view model, std::string_view system_prompt,
                                   std::string_view prompt);

// Lists the models with `key` (an empty key is sent empty).
Result<std::vector<std::string>> list_gemini_models(std::string_view key);
Result<std::vector<std::string>> list_openai_models(std::string_view key);

// Generates the text for the prompts with the service of `model`.
Result<std::string> generate_text(AiService service, std::string_view key, std::string_view model,
                                  std::string_view system_prompt, std::string_view prompt);

}  // namespace quorvane::system
