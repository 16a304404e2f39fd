// The credential-store commands against a real gnome-keyring.

#include <libsecret/secret.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "api/ai_config/commands.hpp"
#include "api/system/commands.hpp"
#include "json/value.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::api {
namespace {

// The tests call the commands directly, with no dispatcher between, so one context serves them
// all.
CommandContext context{nullptr, "test"};

// Two layers are unwrapped here: the result says whether the read worked, the optional inside
// whether the entry exists. A nullopt answer therefore means absent, not failed.
std::optional<std::string> stored(std::string_view entry) {
  return secrets::get_secure_key(entry).value();
}

// A failed load is recorded by the check and then answered as empty text, so the caller's
// comparison fails too and no missing value is dereferenced.
std::string status_json() {
  auto status = ai_config::load_ai_keys_status_api(context);
  EXPECT_TRUE(status) << status.error();
  return status ? json::write(*status) : "";
}

TEST(AiKeyCommands, PlaceholderKeepsAndEmptyTextDeletes) {
  ASSERT_TRUE(ai_config::save_ai_keys_api(context, "gemini-key", "chatgpt-key"));
  EXPECT_EQ(status_json(), R"({"has_chatgpt":true,"has_gemini":true})");

  // Eight stars keep the stored key, while empty text deletes its entry. One call does both, which
  // shows that each argument is handled by itself.
  ASSERT_TRUE(ai_config::save_ai_keys_api(context, "********", ""));
  EXPECT_EQ(stored("gemini_api_key"), "gemini-key");
  EXPECT_EQ(stored("chatgpt_api_key"), std::nullopt);
  // Deleting what is not there is still success.
  ASSERT_TRUE(ai_config::save_ai_keys_api(context, std::nullopt, ""));
  EXPECT_EQ(status_json(), R"({"has_chatgpt":false,"has_gemini":true})");
}

TEST(AiKeyCommands, OtherTextsAreStoredAsTheyAre) {
  struct Case {
    std::string key;
  };
  // Seven and nine stars lie on either side of the eight-star placeholder, so only the exact
  // length counts as one. The spaced key shows that nothing is trimmed.
  const Case cases[] = {{"*******"}, {"  spaced key  "}, {"*********"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ai_config::save_ai_keys_api(context, c.key, std::nullopt));
    EXPECT_EQ(stored("gemini_api_key"), c.key);
  }
}

TEST(AiKeyCommands, StatusTreatsTheEmptyTextAsAbsent) {
  // Written through the store itself, because the save command would delete the entry for empty
  // text. Here the entry exists and is still reported as no key.
  ASSERT_TRUE(secrets::set_secure_key("gemini_api_key", ""));
  // Entries outlive the test that wrote them, so a test that needs an absent key deletes it first.
  ASSERT_TRUE(secrets::delete_secure_key("chatgpt_api_key"));
  EXPECT_EQ(status_json(), R"({"has_chatgpt":false,"has_gemini":false})");
}

TEST(AiKeyCommands, AFailedGeminiKeyStopsBeforeTheOpenAiKey) {
  ASSERT_TRUE(secrets::delete_secure_key("chatgpt_api_key"));
  // The limit counts two bytes for each UTF-16 unit: 1281 letters make 2562 bytes, just over 2560.
  auto saved = ai_config::save_ai_keys_api(context, std::string(1281, 'g'), "chatgpt-key");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Attribute 'password' is longer than platform limit of 2560 chars");
  // The Gemini key is saved first and its failure ends the command, so the second key, though
  // valid, is not written.
  EXPECT_EQ(stored("chatgpt_api_key"), std::nullopt);
}

TEST(AiKeyCommands, AnUnreadableKeyFailsTheStatus) {
  static const SecretSchema other = {
      "org.example.other",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent, so this one byte can be
  // stored as binary but not read as text.
  SecretValue* value = secret_value_new("\xC3", 1, "text/plain");
  ASSERT_TRUE(secret_password_store_binary_sync(&other, nullptr, "odd", value, nullptr, nullptr,
                                                "target", "gemini_api_key.com.quorvane.app.secrets",
                                                nullptr));
  // Storing does not take over our reference to the value, so it is released here.
  secret_value_unref(value);
  auto status = ai_config::load_ai_keys_status_api(context);
  ASSERT_FALSE(status);
  // One key that cannot be decoded fails the whole status; it is not reported as absent.
  EXPECT_EQ(status.error(), "Password cannot be UTF-8 encoded");
}

TEST(SecureKeyCommands, StoreTestAndDelete) {
  EXPECT_FALSE(system::load_secure_key_status_api(context, "custom").value());
  ASSERT_TRUE(system::save_secure_key_api(context, "custom", "value"));
  EXPECT_TRUE(system::load_secure_key_status_api(context, "custom").value());
  // An absent value deletes here, unlike in save_ai_keys_api, where it leaves the key alone.
  ASSERT_TRUE(system::save_secure_key_api(context, "custom", std::nullopt));
  EXPECT_FALSE(system::load_secure_key_status_api(context, "custom").value());
  ASSERT_TRUE(system::save_secure_key_api(context, "custom", ""));
}

TEST(UpdateFeedSettings, NoSourceByDefaultAndTheTokenOnlyWhenOneIsStored) {
  auto read = [] {
    auto answer = system::load_update_feed_settings_api(context);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::write(*answer) : "";
  };
  ASSERT_TRUE(secrets::delete_secure_key("update_feed_token"));
  EXPECT_EQ(read(), R"({"download_path":"","feed_url":"","token":null})");
  // An empty token is a stored entry, yet the answer has to show null, the same as for no entry.
  ASSERT_TRUE(secrets::set_secure_key("update_feed_token", ""));
  EXPECT_EQ(read(), R"({"download_path":"","feed_url":"","token":null})");
  ASSERT_TRUE(secrets::set_secure_key("update_feed_token", "feed-s3cr3t"));
  EXPECT_EQ(read(), R"({"download_path":"","feed_url":"","token":"feed-s3cr3t"})");
  ASSERT_TRUE(secrets::delete_secure_key("update_feed_token"));
  // A launcher's environment stands in for the build's settings.
  ::setenv("QUORVANE_UPDATE_FEED_URL", "https://updates.example.test/versions.json", 1);
  ::setenv("QUORVANE_UPDATE_DOWNLOAD_PATH", "https://dl.example.test/gated/", 1);
  // The earlier reads in this process answered empty texts, so the variables must be looked up on
  // each call and not remembered from the first.
  EXPECT_EQ(
      read(),
      R"({"download_path":"https://dl.example.test/gated/","feed_url":"https://updates.example.test/versions.json","token":null})");
  ::unsetenv("QUORVANE_UPDATE_FEED_URL");
  ::unsetenv("QUORVANE_UPDATE_DOWNLOAD_PATH");
}

TEST(ProjectTokenCommands, StoreLoadAndClear) {
  EXPECT_EQ(system::load_project_api_token_api(context, "blog").value(), std::nullopt);
  ASSERT_TRUE(system::save_project_api_token_api(context, "blog", std::nullopt));
  // Saving an absent token succeeds and must not leave an empty entry behind.
  EXPECT_EQ(stored("api_token_blog"), std::nullopt);
  ASSERT_TRUE(
      system::save_project_api_token_api(context, "blog", "00112233445566778899aabbccddeeff"));
  EXPECT_EQ(system::load_project_api_token_api(context, "blog").value(),
            "00112233445566778899aabbccddeeff");
  ASSERT_TRUE(system::save_project_api_token_api(context, "blog", ""));
  EXPECT_EQ(system::load_project_api_token_api(context, "blog").value(), std::nullopt);
}

}  // namespace
}  // namespace quorvane::api
