// The AI model lists and theme text: the answer parsing on its own, then the
// commands with keys in a real keyring against loopback stand-ins of the two
// services.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/command_harness.hpp"
#include "fakes/loopback_http_server.hpp"
#include "platform/secrets/secrets.hpp"
#include "store/temp_home.hpp"
#include "system/ai_services.hpp"

namespace quorvane::system {
namespace {

using fakes::LoopbackHttpServer;
using fakes::ReceivedRequest;
using fakes::ServedResponse;
using testing::call_command;

// Checks the AI model lists and theme generation from two sides. The parsing and body-building
// functions are called directly on fixed JSON, and the commands then run whole through
// call_command. For the commands, a fixture points both services' base addresses at one loopback
// server and stores both keys, so a command reads its key, sends its request there and gets
// whatever answer_ returns. A test sets answer_ before its first request, then compares the
// command's answer and the requests the server recorded.
json::Value parsed(std::string_view text) {
  return json::parse(text).value();
}

// Each answer goes through both parsers, so a row that suits one service also shows what the other
// makes of a foreign shape: a list holding its single default model, not an empty list or an
// error.
TEST(ModelLists, KeepTheServicesChatModels) {
  struct Case {
    std::string answer;
    std::vector<std::string> gemini;
    std::vector<std::string> openai;
  };
  // In the first row "models/gemini-models/x" becomes "gemini-x", because "models/" is removed
  // wherever it stands and not just at the front. Entries with a numeric name or no name are
  // skipped, "Gemini-pro" fails on case, and duplicates stay. In the second row the OpenAI ids
  // come out sorted; "gpt-5", "gpt-35-turbo" and "chatgpt-4o-latest" are dropped. The last two
  // rows have the wrong JSON types and fall back to the defaults.
  const Case cases[] = {
      {R"({"models":[{"name":"models/gemini-pro"},{"name":"models/embedding-001"},
          {"name":"models/gemini-pro"},{"name":7},{},{"name":"models/gemini-models/x"},{"name":"Gemini-pro"}]})",
       {"gemini-pro", "gemini-pro", "gemini-x"},
       {"gpt-4o-mini"}},
      {R"({"data":[{"id":"gpt-4o"},{"id":"gpt-3.5-turbo"},{"id":"gpt-4"},{"id":"gpt-5"},
          {"id":"gpt-35-turbo"},{"id":"chatgpt-4o-latest"},{"id":"gpt-4"},{"id":null}]})",
       {"gemini-1.5-flash"},
       {"gpt-3.5-turbo", "gpt-4", "gpt-4", "gpt-4o"}},
      {R"({"models":{"name":"models/gemini-pro"},"data":"gpt-4"})",
       {"gemini-1.5-flash"},
       {"gpt-4o-mini"}},
      {R"([])", {"gemini-1.5-flash"}, {"gpt-4o-mini"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gemini_model_names(parsed(c.answer)), c.gemini) << c.answer;
    EXPECT_EQ(openai_model_ids(parsed(c.answer)), c.openai) << c.answer;
  }
}

TEST(ModelChoice, GoesByTheNamesCaseSensitivePrefix) {
  struct Case {
    std::string model;
    std::optional<AiService> service;
  };
  // The bare prefixes "gemini" and "gpt" are enough to choose a service. "gem" is too short, and
  // "GPT-4o" differs in case.
  const Case cases[] = {{"gemini", AiService::gemini},
                        {"gemini-pro", AiService::gemini},
                        {"gpt", AiService::openai},
                        {"gpt-4o", AiService::openai},
                        {"gem", std::nullopt},
                        {"GPT-4o", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    auto service = service_of_model(c.model);
    // The result carries an error instead of being empty, so it is turned into an optional first,
    // with an error becoming nullopt.
    EXPECT_EQ(service ? std::optional(*service) : std::nullopt, c.service) << c.model;
    if (!service) {
      EXPECT_EQ(service.error(), "Unsupported AI model");
    }
  }
}

// Gemini gets both prompts joined in one text part, and an empty user prompt still leaves its
// "User Request: " label. OpenAI gets them as two messages with separate roles.
TEST(GenerationBodies, CarryThePromptsAndNothingElse) {
  EXPECT_EQ(
      json::write(gemini_generation_body("Be brief", "")),
      R"({"contents":[{"parts":[{"text":"System Directive: Be brief\n\nUser Request: "}]}]})");
  // This compares text, so key order counts: the writer puts "content" before "role" and
  // "messages" before "model".
  EXPECT_EQ(json::write(openai_generation_body("gpt-4o", "Be brief", "Make a theme")),
            R"({"messages":[{"content":"Be brief","role":"system"},)"
            R"({"content":"Make a theme","role":"user"}],"model":"gpt-4o"})");
}

// One stand-in serves both services; each test sets what it answers.
class AiCommands : public ::testing::Test {
 protected:
  // The handler looks up answer_ at each request instead of copying it, so a test can replace it
  // between two commands. A request made while it is still empty would throw
  // std::bad_function_call.
  AiCommands() : server_([this](const ReceivedRequest& request) { return answer_(request); }) {
    env_.set("QUORVANE_GEMINI_BASE_URL", server_.origin());
    // The trailing slash is deliberate input: the tests expect the target "/v1/models", so joining
    // base and path must not produce a double slash.
    env_.set("QUORVANE_OPENAI_BASE_URL", server_.origin() + "/");
    // These are EXPECT checks because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(secrets::set_secure_key(secrets::gemini_key_entry, "gem-key"));
    EXPECT_TRUE(secrets::set_secure_key(secrets::chatgpt_key_entry, "gpt-key"));
  }

  // The model is pasted into the JSON unescaped, so it must not contain quotes or backslashes. The
  // fixed prompts "P" and "S" are what the request bodies are compared with.
  testing::Answer generate(const std::string& model) {
    return call_command("generate_theme_via_custom_ai",
                        R"({"model":")" + model + R"(","prompt":"P","systemPrompt":"S"})");
  }

  // Declared before server_, so it is destroyed after it: members go in reverse order, and the
  // server's handler still refers to this function.
  std::function<ServedResponse(const ReceivedRequest&)> answer_;
  LoopbackHttpServer server_;
  testing::ScopedEnv env_;
};

TEST_F(AiCommands, ListsModelsWithEachServicesKey) {
  answer_ = [](const ReceivedRequest& request) {
    // One server plays both services, and the authorization header tells them apart here because
    // the Gemini request carries its key in the query instead.
    if (request.header("authorization")) {
      return ServedResponse{.status = 200, .body = R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4"}]})"};
    }
    return ServedResponse{.status = 200, .body = R"({"models":[{"name":"models/gemini-2.0"}]})"};
  };
  auto gemini = call_command("get_gemini_models_api", "{}");
  ASSERT_TRUE(gemini.ok) << gemini.json;
  EXPECT_EQ(gemini.json, R"(["gemini-2.0"])");
  auto openai = call_command("get_chatgpt_models_api", "{}");
  ASSERT_TRUE(openai.ok) << openai.json;
  EXPECT_EQ(openai.json, R"(["gpt-4","gpt-4o"])");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/models?key=gem-key");
  EXPECT_EQ(requests[1].target, "/v1/models");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer gpt-key");
}

TEST_F(AiCommands, AbsentAndEmptyKeys) {
  // An object without a model list is still a usable answer, since the parser falls back to its
  // default model.
  answer_ = [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "{}"}; };
  // An empty key that is stored counts as registered: the request goes out with nothing after
  // "key=". Deleting the entry below is what gives the "not registered" error.
  ASSERT_TRUE(secrets::set_secure_key(secrets::gemini_key_entry, ""));
  auto empty = call_command("get_gemini_models_api", "{}");
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(server_.requests().back().target, "/v1/models?key=");

  ASSERT_TRUE(secrets::delete_secure_key(secrets::gemini_key_entry));
  ASSERT_TRUE(secrets::delete_secure_key(secrets::chatgpt_key_entry));
  struct Case {
    std::string command;
    std::string arguments;
    std::string error;
  };
  // Both keys are gone by now, yet "GPT-4o" gets the model error, so an unsupported name is
  // reported ahead of a missing key.
  const Case cases[] = {
      {"get_gemini_models_api", "{}", "Gemini API key is not registered"},
      {"get_chatgpt_models_api", "{}", "ChatGPT API key is not registered"},
      {"generate_theme_via_custom_ai", R"({"model":"gemini","prompt":"","systemPrompt":""})",
       "Gemini API key is not registered"},
      {"generate_theme_via_custom_ai", R"({"model":"gpt","prompt":"","systemPrompt":""})",
       "ChatGPT API key is not registered"},
      {"generate_theme_via_custom_ai", R"({"model":"GPT-4o","prompt":"","systemPrompt":""})",
       "Unsupported AI model"},
  };
  for (const auto& c : cases) {
    auto answer = call_command(c.command, c.arguments);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.arguments;
  }
}

TEST_F(AiCommands, GeneratesTextWithEachService) {
  answer_ = [](const ReceivedRequest& request) {
    if (request.path == "/v1/chat/completions") {
      return ServedResponse{.status = 200,
                            .body = R"({"choices":[{"message":{"content":"css from gpt"}}]})"};
    }
    return ServedResponse{
        .status = 200,
        .body = R"({"candidates":[{"content":{"parts":[{"text":"css from gemini"}]}}]})"};
  };
  auto gemini = generate("gemini-1.5-flash");
  ASSERT_TRUE(gemini.ok) << gemini.json;
  EXPECT_EQ(gemini.value(), json::Value("css from gemini"));
  auto openai = generate("gpt-4o");
  ASSERT_TRUE(openai.ok) << openai.json;
  EXPECT_EQ(openai.value(), json::Value("css from gpt"));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // Gemini takes the model from the path, so its body holds nothing but the prompts. OpenAI has a
  // fixed path and takes the model from the body.
  EXPECT_EQ(requests[0].target, "/v1/models/gemini-1.5-flash:generateContent?key=gem-key");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"contents":[{"parts":[{"text":"System Directive: S\n\nUser Request: P"}]}]})");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer gpt-key");
  // Both sides are parsed, so the comparison does not depend on key order: the expected text has
  // "role" first, while the writer puts "content" first.
  EXPECT_EQ(json::parse(requests[1].body).value(),
            parsed(R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},)"
                   R"({"role":"user","content":"P"}]})"));
}

TEST_F(AiCommands, ReportsRefusalsAndAnswersWithoutText) {
  struct Case {
    std::string model;
    ServedResponse response;
    std::string error;
  };
  // A refusal is the service's prefix plus the response body, so an empty body leaves the bare
  // prefix. For a 200 answer just the first candidate counts: the text "late" in the second one
  // does not rescue the first, which has no parts. A null content is no text either.
  const Case cases[] = {
      {"gemini-pro", {.status = 429, .body = ""}, "Gemini Error: "},
      {"gpt-4o", {.status = 400, .body = "bad request"}, "ChatGPT Error: bad request"},
      {"gemini-pro",
       {.status = 200,
        .body = R"({"candidates":[{"content":{}},{"content":{"parts":[{"text":"late"}]}}]})"},
       "Failed to parse Gemini response"},
      {"gemini-pro",
       {.status = 200, .body = R"({"candidates":[]})"},
       "Failed to parse Gemini response"},
      {"gpt-4o",
       {.status = 200, .body = R"({"choices":[{"message":{"content":null}}]})"},
       "Failed to parse ChatGPT response"},
  };
  for (const auto& c : cases) {
    // Captures c by reference. That holds because answer_ is replaced before the next request,
    // whether by the next round or by the assignment after the loop.
    answer_ = [&](const ReceivedRequest&) { return c.response; };
    auto answer = generate(c.model);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
  }
  answer_ = [](const ReceivedRequest&) { return ServedResponse{.status = 200, .body = "<html>"}; };
  auto not_json = generate("gpt-4o");
  EXPECT_FALSE(not_json.ok);
  // Only the prefix is compared, as the rest is the JSON parser's own wording.
  EXPECT_TRUE(not_json.error().starts_with("error decoding response body: ")) << not_json.error();
  answer_ = [](const ReceivedRequest&) { return ServedResponse{.status = 401}; };
  auto refused = call_command("get_gemini_models_api", "{}");
  // Listing models reports the status line, whereas generation reports the response body.
  EXPECT_EQ(refused.error(), "Failed to fetch Gemini models: 401 Unauthorized");
}

TEST_F(AiCommands, NoTextNamesTheAddressOrTheKey) {
  std::string closed;
  {
    // The server is destroyed at the end of this block, which leaves an address where nothing
    // listens and connecting fails.
    LoopbackHttpServer gone([](const ReceivedRequest&) { return ServedResponse{}; });
    closed = gone.origin();
  }
  env_.set("QUORVANE_GEMINI_BASE_URL", closed);
  ASSERT_TRUE(secrets::set_secure_key(secrets::gemini_key_entry, "SECRET-gem-key"));
  // Not reached while the base address is the closed one. It answers the last call of the test,
  // with the key echoed in the body.
  answer_ = [](const ReceivedRequest&) {
    return ServedResponse{.status = 403, .body = "key SECRET-gem-key refused"};
  };
  // Both calls finish before the first check runs, because the braced list is built whole.
  for (const auto& answer : {call_command("get_gemini_models_api", "{}"), generate("gemini-x")}) {
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.error().empty());
    EXPECT_EQ(answer.error().find("SECRET"), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("for url"), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("/v1/"), std::string::npos) << answer.error();
  }
  // A model name cannot move the key to another path or query.
  env_.set("QUORVANE_GEMINI_BASE_URL", server_.origin());
  auto echoed = generate("gemini-x/../../other?key=");
  // The echoed key is cut out of the message, and the two spaces that stood around it remain.
  EXPECT_EQ(echoed.error(), "Gemini Error: key  refused");
  // "/", "?" and "=" in the name are percent-encoded, so the whole name stays one path segment and
  // ":generateContent" still ends the path.
  EXPECT_EQ(server_.requests().back().path,
            "/v1/models/gemini-x%2F..%2F..%2Fother%3Fkey%3D:generateContent");
}

}  // namespace
}  // namespace quorvane::system
