// Without a reachable Secret Service every operation fails; nothing falls back
// to a file.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "api/ai_config/commands.hpp"
#include "platform/secrets/secrets.hpp"

namespace quorvane::secrets {
namespace {

class NoSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the first call: the library connects lazily, once per process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-session-bus", 1);
    ::unsetenv("DISPLAY");
  }
};

void expect_access_failure(const ErrorText& text) {
  const std::string prefix = "Couldn't access platform secure storage: ";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size()) << text;
}

TEST_F(NoSecretService, EveryOperationFails) {
  auto stored = set_secure_key("gemini_api_key", "never-written-anywhere");
  ASSERT_FALSE(stored);
  expect_access_failure(stored.error());
  EXPECT_EQ(stored.error().find("never-written-anywhere"), std::string::npos);

  auto read = get_secure_key("gemini_api_key");
  ASSERT_FALSE(read);
  expect_access_failure(read.error());

  auto removed = delete_secure_key("gemini_api_key");
  ASSERT_FALSE(removed);
  expect_access_failure(removed.error());

  auto token = load_project_api_token_api("site");
  ASSERT_FALSE(token);
  expect_access_failure(token.error());
}

TEST_F(NoSecretService, AFailedDeleteIsReportedByTheCommands) {
  CommandContext context{nullptr, "save_ai_keys_api"};
  auto saved = api::ai_config::save_ai_keys_api(context, std::nullopt, "");
  ASSERT_FALSE(saved);
  expect_access_failure(saved.error());
  // The placeholder and an absent key touch nothing, so nothing can fail.
  EXPECT_TRUE(api::ai_config::save_ai_keys_api(context, "********", std::nullopt));
}

TEST_F(NoSecretService, LimitsComeFirst) {
  auto stored = set_secure_key("k", std::string(1281, 'x'));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Attribute 'password' is longer than platform limit of 2560 chars");
}

}  // namespace
}  // namespace quorvane::secrets
