// The credential store against a real gnome-keyring (see with_keyring.sh).

#include <libsecret/secret.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/secrets/secrets.hpp"

namespace quorvane::secrets {
namespace {

// Runs a shell command and answers its standard output. Only names reach argv;
// a secret travels on standard input.
std::string run(const std::string& command) {
  // Stays empty when the pipe cannot be opened, so a caller comparing the output fails instead of
  // crashing.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  // The count from each read decides how much is appended, so a short last block adds no stale
  // buffer bytes.
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A failed read also ends as nullopt, but the check has marked the test as failed by then, so it
// cannot pass for an absent entry.
std::optional<std::string> read(std::string_view entry) {
  auto value = get_secure_key(entry);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value ? *value : std::nullopt;
}

// Writes an item the way another program might: another schema, another user.
void store_foreign(std::string_view entry, std::string_view bytes, const char* user) {
  static const SecretSchema foreign = {"org.example.other",
                                       SECRET_SCHEMA_NONE,
                                       {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  // The length is passed explicitly, so the bytes need be neither text nor ended by a NUL.
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  // The target is the one our own store would use for this entry; only schema and user differ.
  std::string target = target_name(entry);
  secret_password_store_binary_sync(&foreign, SECRET_COLLECTION_DEFAULT, "foreign", value, nullptr,
                                    &error, "target", target.c_str(), "user", user, nullptr);
  secret_value_unref(value);
  // ASSERT returns from this helper only, and needs it to be void; the calling test goes on. The
  // message is read only when there is an error.
  ASSERT_EQ(error, nullptr) << error->message;
}

TEST(SecretStore, StoresReadsReplacesAndDeletes) {
  EXPECT_EQ(read("round_trip"), std::nullopt);
  ASSERT_TRUE(set_secure_key("round_trip", "first"));
  EXPECT_EQ(read("round_trip"), "first");
  // Writing the same entry again must replace the secret, not add a second item beside it.
  ASSERT_TRUE(set_secure_key("round_trip", "second"));
  EXPECT_EQ(read("round_trip"), "second");
  ASSERT_TRUE(delete_secure_key("round_trip"));
  EXPECT_EQ(read("round_trip"), std::nullopt);
  // A second delete finds nothing and still succeeds.
  EXPECT_TRUE(delete_secure_key("round_trip"));
}

TEST(SecretStore, KeepsTextsExactly) {
  struct Case {
    const char* entry;
    std::string secret;
  };
  // The unicode text has sequences of two, three and four bytes. The text with a NUL is built with
  // its length, 3, since a plain literal would end after "a". Seven stars are ordinary text to the
  // store.
  const Case cases[] = {
      {"empty_text", ""},
      {"with_spaces", "  key with spaces  "},
      {"unicode", "s\xC3\xA9\xE3\x81\x82\xF0\x9F\x94\x91"},
      {"seven_stars", "*******"},
      {"with_nul", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_secure_key(c.entry, c.secret)) << c.entry;
    // Wrapping the secret in an optional keeps stored empty text apart from nullopt, which stands
    // for no entry.
    EXPECT_EQ(read(c.entry), std::optional<std::string>(c.secret)) << c.entry;
  }
  // Names are exact too: another case is another entry.
  EXPECT_EQ(read("Empty_Text"), std::nullopt);
}

TEST(SecretStore, EnforcesLimitsBeforeCallingTheService) {
  ASSERT_TRUE(set_secure_key("limits", "earlier"));
  // 1280 letters are 1280 UTF-16 units, or 2560 bytes: exactly the limit, which is still accepted.
  EXPECT_TRUE(set_secure_key("limits", std::string(1280, 'x')));
  EXPECT_EQ(read("limits"), std::string(1280, 'x'));

  auto too_long = set_secure_key("limits", std::string(1281, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Attribute 'password' is longer than platform limit of 2560 chars");
  // A refused write must leave the earlier secret as it was.
  EXPECT_EQ(read("limits"), std::string(1280, 'x'));

  // Characters outside the basic plane take two UTF-16 units.
  std::string key;
  // 640 characters of two units each give 1280 units, again the full 2560 bytes, so one more
  // letter is refused.
  for (int i = 0; i < 640; ++i) key += "\xF0\x9F\x94\x91";
  EXPECT_TRUE(set_secure_key("limits", key));
  EXPECT_FALSE(set_secure_key("limits", key + "x"));
  // Three-byte characters take one unit.
  std::string kana;
  // These 1280 characters take 3840 bytes in UTF-8 but 2560 in UTF-16. Their acceptance shows that
  // the limit is not measured on the UTF-8 text.
  for (int i = 0; i < 1280; ++i) kana += "\xE3\x81\x82";
  EXPECT_TRUE(set_secure_key("limits", kana));

  struct NameCase {
    std::size_t length;
    const char* failure;  // nullptr: accepted
  };
  // Each pair sits on both sides of a boundary. The comment passes 256 once the name grows from
  // 229 to 230. At 514 the comment is too long as well, yet the user attribute is named, so that
  // check has to come first.
  const NameCase names[] = {
      {229, nullptr},
      {230, "Attribute 'comment' is longer than platform limit of 256 chars"},
      {513, "Attribute 'comment' is longer than platform limit of 256 chars"},
      {514, "Attribute 'user' is longer than platform limit of 513 chars"},
  };
  for (const auto& c : names) {
    std::string entry(c.length, 'n');
    // All three operations run before anything is asserted, so an accepted entry is removed again.
    // Reads and deletes must refuse a bad name with the same text as writes.
    auto stored = set_secure_key(entry, "v");
    auto got = get_secure_key(entry);
    auto removed = delete_secure_key(entry);
    if (c.failure == nullptr) {
      EXPECT_TRUE(stored && got && removed) << c.length;
      // Only refused names have an error to compare below.
      continue;
    }
    ASSERT_FALSE(stored) << c.length;
    EXPECT_EQ(stored.error(), c.failure);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.failure);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.failure);
  }
}

TEST(SecretStore, ForeignEntriesAreFoundByTarget) {
  // The user differs from the entry name, so reading and deleting succeed only if they match on
  // the target and not on the user or schema.
  store_foreign("foreign_entry", "from elsewhere", "someone_else");
  EXPECT_EQ(read("foreign_entry"), "from elsewhere");
  ASSERT_TRUE(delete_secure_key("foreign_entry"));
  EXPECT_EQ(read("foreign_entry"), std::nullopt);
}

TEST(SecretStore, NonUtf8SecretFailsEveryRead) {
  store_foreign("broken_blob", "\xFF\xFE\x00", "broken_blob");
  // The second attempt shows that a failed read neither removes nor alters the item.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto value = get_secure_key("broken_blob");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "Password cannot be UTF-8 encoded");
  }
  // Deleting does not decode the secret, so an unreadable entry can still be cleared.
  EXPECT_TRUE(delete_secure_key("broken_blob"));
}

TEST(SecretStore, ProjectTokensLiveUnderTheirEntry) {
  EXPECT_EQ(project_token_entry("my-site"), "api_token_my-site");
  auto none = load_project_api_token_api("my-site");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // Written through the general function and read back through the token one, which ties both to
  // the same entry name.
  ASSERT_TRUE(set_secure_key("api_token_my-site", "0123456789abcdef0123456789abcdef"));
  auto token = load_project_api_token_api("my-site");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "0123456789abcdef0123456789abcdef");
}

TEST(SecretStore, SecretToolSeesOurEntries) {
  ASSERT_TRUE(set_secure_key("gemini_api_key", "visible-to-secret-tool"));
  // Into a pipe, secret-tool prints the secret without a newline, so the output can be compared
  // whole.
  EXPECT_EQ(run("secret-tool lookup target gemini_api_key.com.quorvane.app.secrets"),
            "visible-to-secret-tool");
  // The pipe carries standard output only; joining the error stream makes the item's details
  // visible on whichever stream they are printed.
  std::string search =
      run("secret-tool search --all target gemini_api_key.com.quorvane.app.secrets 2>&1");
  EXPECT_NE(search.find("attribute.user = gemini_api_key"), std::string::npos) << search;
  EXPECT_NE(search.find("schema = com.quorvane.app.secrets"), std::string::npos) << search;

  // And we read what secret-tool writes.
  run("printf 'typed by hand' | secret-tool store --label=x target "
      "chatgpt_api_key.com.quorvane.app.secrets");
  // This item carries a target but no user attribute, so the target alone must be enough to find
  // it. printf adds no newline, which would otherwise become part of the secret.
  EXPECT_EQ(read("chatgpt_api_key"), "typed by hand");
}

}  // namespace
}  // namespace quorvane::secrets
