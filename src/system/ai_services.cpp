/*
 * Builds requests for two model services, sends them and picks the wanted strings out of the JSON
 * answers. Listing and generating take the same path: build the request, send it, check the
 * status, parse the body, read the result; the first step that fails ends it with an error text.
 * The key is erased from transport errors and from quoted error answers. A list without a usable
 * model yields a default name, whereas a generation answer without text is an error. No state is
 * kept between calls.
 */
#include "system/ai_services.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/http/http_client.hpp"
#include "system/status_text.hpp"

namespace quorvane::system {
namespace {

// An unset and an empty variable both give the fallback. Trailing slashes are dropped because
// callers append paths that begin with one, which would otherwise give "//v1/models".
std::string base_from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  std::string base = value != nullptr && *value != '\0' ? value : std::string(fallback);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// Model names and keys are plain words; encoding every other byte keeps a
// stray "/", "?" or "#" from changing which address the key is sent to.
std::string encoded_component(std::string_view text) {
  std::string encoded;
  for (char c : text) {
    // Without the cast, a byte above 0x7F could be negative as a char, which isalnum does not
    // accept. The byte is written as two hex digits, so "/" becomes "%2F".
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

// Searches from the start after each removal, so a match formed by the joined ends goes too:
// taking "ab" out of "aabb" leaves nothing. An empty part would be found at 0 for ever, hence the
// early return.
void erase_all(std::string& text, std::string_view part) {
  if (part.empty()) return;
  for (auto found = text.find(part); found != std::string::npos; found = text.find(part)) {
    text.erase(found, part.size());
  }
}

// The client's description of a failed request without the address it names
// and without the key, wherever the key might have been quoted.
std::string failure_description(std::string text, std::string_view key) {
  constexpr std::string_view marker = " for url (";
  if (auto start = text.find(marker); start != std::string::npos) {
    // Cuts from the marker through the closing parenthesis and keeps the colon, so "request failed
    // for url (X): timed out" becomes "request failed: timed out". Without that ending the rest of
    // the text is dropped, since the address could reach to its end.
    auto end = text.find("): ", start);
    text.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }
  erase_all(text, key);
  // The request address holds the key percent-encoded, where the plain search misses it: "a/b"
  // stands there as "a%2Fb".
  erase_all(text, encoded_component(key));
  return text;
}

std::string without_key(std::string text, std::string_view key) {
  erase_all(text, key);
  return text;
}

struct ServiceRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

// The key serves only to clean the error text. An HTTP error status is not examined here, so each
// caller has to test it before using the body.
Result<http::HttpResponse> send(const ServiceRequest& request, std::string_view key) {
  http::HttpClient client;
  auto response = client.send({request.method, request.url, request.headers, request.body});
  if (!response) return fail(failure_description(response.error().text, key));
  return std::move(*response);
}

Result<json::Value> parse_answer(const http::HttpResponse& response) {
  auto parsed = json::parse(response.text());
  if (!parsed) return fail("error decoding response body: " + parsed.error());
  return std::move(*parsed);
}

// Null passes through here and in first_element, so a chain of lookups needs a single check at its
// end.
const json::Value* member(const json::Value* value, std::string_view key) {
  return value != nullptr ? value->find(key) : nullptr;
}

const json::Value* first_element(const json::Value* value) {
  if (value == nullptr || !value->is_array() || value->as_array().empty()) return nullptr;
  return &value->as_array().front();
}

// A member that is not an array counts as absent, so callers may iterate over the result once it
// is not null.
const json::Value* array_member(const json::Value& answer, std::string_view key) {
  const json::Value* found = answer.find(key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

ServiceRequest gemini_list_request(std::string_view key) {
  return {"GET", gemini_base_url() + "/v1/models?key=" + encoded_component(key), {}, {}};
}

ServiceRequest openai_list_request(std::string_view key) {
  return {"GET",
          openai_base_url() + "/v1/models",
          {{"Authorization", "Bearer " + std::string(key)}},
          {}};
}

}  // namespace

std::string gemini_base_url() {
  return base_from_environment("QUORVANE_GEMINI_BASE_URL",
                               "https://generativelanguage.googleapis.com");
}

std::string openai_base_url() {
  return base_from_environment("QUORVANE_OPENAI_BASE_URL", "https://api.openai.com");
}

Result<AiService> service_of_model(std::string_view model) {
  if (model.starts_with("gemini")) return AiService::gemini;
  if (model.starts_with("gpt")) return AiService::openai;
  return fail("Unsupported AI model");
}

// "models/gemini-1.5-pro" is kept as "gemini-1.5-pro", while "models/embedding-001" is left out.
// Entries whose name is absent or not a string are skipped without failing the list.
std::vector<std::string> gemini_model_names(const json::Value& answer) {
  std::vector<std::string> names;
  if (const json::Value* models = array_member(answer, "models")) {
    for (const auto& model : models->as_array()) {
      const json::Value* name = model.find("name");
      if (name == nullptr || !name->is_string()) continue;
      std::string stripped = name->as_string();
      erase_all(stripped, "models/");
      if (stripped.starts_with("gemini-")) names.push_back(std::move(stripped));
    }
  }
  if (names.empty()) names.emplace_back(default_gemini_model);
  return names;
}

std::vector<std::string> openai_model_ids(const json::Value& answer) {
  std::vector<std::string> ids;
  if (const json::Value* data = array_member(answer, "data")) {
    for (const auto& model : data->as_array()) {
      const json::Value* id = model.find("id");
      if (id == nullptr || !id->is_string()) continue;
      const std::string& text = id->as_string();
      // A prefix test, so "gpt-4o" passes as well as "gpt-4".
      if (text.starts_with("gpt-4") || text.starts_with("gpt-3.5")) ids.push_back(text);
    }
  }
  // The order is that of plain text, which puts "gpt-3.5-turbo" before "gpt-4".
  std::stable_sort(ids.begin(), ids.end());
  if (ids.empty()) ids.emplace_back(default_openai_model);
  return ids;
}

// Both prompts are joined into one text, at contents[0].parts[0].text, whereas the OpenAI body
// sends them as separate messages with their own roles.
json::Value gemini_generation_body(std::string_view system_prompt, std::string_view prompt) {
  std::string text = "System Directive: " + std::string(system_prompt) +
                     "\n\nUser Request: " + std::string(prompt);
  json::Object part{{"text", std::move(text)}};
  json::Object content{{"parts", json::Array{std::move(part)}}};
  return json::Object{{"contents", json::Array{std::move(content)}}};
}

json::Value openai_generation_body(std::string_view model, std::string_view system_prompt,
                                   std::string_view prompt) {
  json::Array messages{json::Object{{"role", "system"}, {"content", system_prompt}},
                       json::Object{{"role", "user"}, {"content", prompt}}};
  return json::Object{{"model", model}, {"messages", std::move(messages)}};
}

Result<std::vector<std::string>> list_gemini_models(std::string_view key) {
  QV_TRY_ASSIGN(auto response, send(gemini_list_request(key), key));
  // Tested before parsing, so an error page that is not JSON is reported by its status and not as
  // a decoding error.
  if (!is_success(response.status)) {
    return fail("Failed to fetch Gemini models: " + status_text(response.status));
  }
  QV_TRY_ASSIGN(auto answer, parse_answer(response));
  return gemini_model_names(answer);
}

Result<std::vector<std::string>> list_openai_models(std::string_view key) {
  QV_TRY_ASSIGN(auto response, send(openai_list_request(key), key));
  if (!is_success(response.status)) {
    return fail("Failed to fetch ChatGPT models: " + status_text(response.status));
  }
  QV_TRY_ASSIGN(auto answer, parse_answer(response));
  return openai_model_ids(answer);
}

// The service decides the address, where the key travels, the shape of the body and where the
// answer's text is found; sending, status check and parsing are shared.
Result<std::string> generate_text(AiService service, std::string_view key, std::string_view model,
                                  std::string_view system_prompt, std::string_view prompt) {
  const bool gemini = service == AiService::gemini;
  const std::string_view name = gemini ? "Gemini" : "ChatGPT";
  ServiceRequest request;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  if (gemini) {
    // Here the model is part of the path and so is encoded; for OpenAI it goes into the JSON body
    // as it is.
    request.url = gemini_base_url() + "/v1/models/" + encoded_component(model) +
                  ":generateContent?key=" + encoded_component(key);
    request.body = json::write(gemini_generation_body(system_prompt, prompt));
  } else {
    request.url = openai_base_url() + "/v1/chat/completions";
    request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
    request.body = json::write(openai_generation_body(model, system_prompt, prompt));
  }
  QV_TRY_ASSIGN(auto response, send(request, key));
  if (!is_success(response.status)) {
    // The service's own answer is quoted, and it may repeat the key it was sent.
    return fail(fmt::format("{} Error: {}", name, without_key(response.text(), key)));
  }
  QV_TRY_ASSIGN(auto answer, parse_answer(response));
  const json::Value* text = nullptr;
  if (gemini) {
    const json::Value* candidate = first_element(answer.find("candidates"));
    // Reads candidates[0].content.parts[0].text; further candidates and parts are ignored.
    text = member(first_element(member(member(candidate, "content"), "parts")), "text");
  } else {
    text = member(member(first_element(answer.find("choices")), "message"), "content");
  }
  // One test covers a missing step anywhere along the path, an empty array and a text member of
  // another type.
  if (text == nullptr || !text->is_string()) {
    return fail(fmt::format("Failed to parse {} response", name));
  }
  return text->as_string();
}

}  // namespace quorvane::system
