// Reading wrangler's output, masking tokens, checking names and the schema texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/cloud_names.hpp"
#include "cloud/login_token.hpp"
#include "cloud/remote_schemas.hpp"
#include "cloud/tool_output.hpp"
#include "json/value.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::cloud {
namespace {

TEST(JsonArrayCut, TakesFirstOpenToLastCloseOrTheWholeText) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Listing...\n[{\"a\":1},{\"b\":[2]}]\nDone.\n", "[{\"a\":1},{\"b\":[2]}]"},
      {"[notice] then\n[1]\n", "[notice] then\n[1]"},  // an earlier "[" wins
      {"] before [", "] before ["},
      {"no brackets at all", "no brackets at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_array(c.text), c.expected) << c.text;
}

TEST(LastJsonObject, IsReadAfterWarningsAndBeforeNothing) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // the object written back
  } cases[] = {
      {"{\n  \"type\": \"oauth\",\n  \"token\": \"t\"\n}\n", R"({"token":"t","type":"oauth"})"},
      {"\u25b2 [WARNING] {braces} in a warning\n{\"token\":\"t\"}\n", R"({"token":"t"})"},
      {R"({"a":1} then {"b":{"c":2}})", R"({"b":{"c":2}})"},
      {R"({"token":"t")", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto object = last_json_object(c.text);
    ASSERT_EQ(object.has_value(), c.expected.has_value()) << c.text;
    if (object) {
      EXPECT_EQ(json::write(*object), *c.expected) << c.text;
    }
  }
}

TEST(SecretMasking, HidesEveryKnownSecretAndEveryBearerValue) {
  remember_secret("project-token-abcdef");
  remember_secret("AIzaSy-ai-key-0123456789");
  remember_secret("short");  // too short to tell from ordinary words: kept as it is
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"echo: Authorization: Bearer project-token-abcdef", "echo: Authorization: Bearer [hidden]"},
      {"key=AIzaSy-ai-key-0123456789&q=1 and again AIzaSy-ai-key-0123456789",
       "key=[hidden]&q=1 and again [hidden]"},
      {R"({"auth":"Bearer someone-elses-token","n":1})", R"({"auth":"Bearer [hidden]","n":1})"},
      {"a short word", "a short word"},
      {"no secrets here", "no secrets here"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.text), c.expected) << c.text;
}

TEST(UuidSearch, FindsTheFirstWindowOnTheFirstLineThatHasOne) {
  const std::string id = "e13258ae-d0f9-4ec7-832d-df076ff54912";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"database_id = \"" + id + "\"\n", id},
      {"{\n  \"database_id\": \"" + id + "\"\n}", id},
      {"no id here\r\n\n" + id + "\r\n", id},
      {"ABCDEF01-2345-6789-ABCD-EF0123456789", "ABCDEF01-2345-6789-ABCD-EF0123456789"},
      {std::string(36, '-'), std::string(36, '-')},
      {"ünïcödé " + id, id},  // characters, not bytes, before the id
      {"e13258ae-d0f9-4ec7-832d-df076ff5491", std::nullopt},     // 35 characters
      {"e13258ae-d0f9-4ec7-832d\n-df076ff54912", std::nullopt},  // split over lines
      {"g13258ae-d0f9-4ec7-832d-df076ff54912", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_uuid(c.text), c.expected) << c.text;
}

TEST(QuotedIdSearch, PrefersTheConfigurationFormAndNeedsAClosingQuote) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"[[kv_namespaces]]\nbinding = \"X\"\nid = \"abc123\"\n", "abc123"},
      {"{\n  \"id\": \"def456\"\n}\n", "def456"},
      {"id = \"first\" \"id\": \"second\"", "first"},
      // The first marker without a closing quote makes its line yield nothing,
      // though the line also holds a complete second form.
      {"\"id\": \"x\" then id = \"open\nid = \"next\"", "next"},
      {"id = \"open\n\"id\": \"later\"", "later"},
      {"id = \"\"", ""},
      {"identity = none", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_quoted_id(c.text), c.expected) << c.text;
}

TEST(KeyedLines, ReadTrimmedValuesOfLinesThatBeginWithTheKey) {
  const std::string listing =
      "Listing buckets...\n"
      "  name:   quorvane-assets  \r\n"
      "creation_date:  2026-12-15\n"
      "name:other\n"
      "bucket_name: not-a-name\n"
      "Name: wrong-case\n"
      "name:   \n"
      "\u00a0name:\u2003spaced\u00a0\n";
  EXPECT_EQ(keyed_line_values(listing, "name:"),
            (std::vector<std::string>{"quorvane-assets", "other", "spaced"}));
  EXPECT_EQ(keyed_line_values("domain: a.example.com\ndomain:domain:b.example.com", "domain:"),
            (std::vector<std::string>{"a.example.com", "b.example.com"}));
}

TEST(ListedMember, FirstMatchingElementWithATextMember) {
  const std::string listing =
      R"(Resource location: remote
[{"name":"quorvane_db","uuid":7},{"name":"Quorvane_db","uuid":"x"},{"name":" quorvane_db","uuid":"y"},
 {"name":"quorvane_db","uuid":"second"},{"name":"quorvane_db","uuid":"third"}])";
  EXPECT_EQ(find_listed_member(listing, "name", {"quorvane_db"}, "uuid"), "second");
  EXPECT_EQ(find_listed_member("[notice]\n[{\"name\":\"quorvane_db\",\"uuid\":\"a\"}]", "name",
                               {"quorvane_db"}, "uuid"),
            std::nullopt);
  EXPECT_EQ(find_listed_member("not json", "name", {"quorvane_db"}, "uuid"), std::nullopt);
}

TEST(TokenMasking, ShowsTenCharactersOrInvalid) {
  EXPECT_EQ(masked_token("abcdefghijk"), "abcdefghij...");
  EXPECT_EQ(masked_token("abcdefghij"), "invalid");
  EXPECT_EQ(masked_token(""), "invalid");
  EXPECT_EQ(masked_token("ääääääääääb"), "ääääääääää...");
  EXPECT_EQ(mask_token_in("{\"token\":\"secret-token-1\"} secret-token-1", "secret-token-1"),
            "{\"token\":\"secret-tok...\"} secret-tok...");
}

TEST(RemoteSchemas, AreTheFileStatementsJoinedWithoutLineEnds) {
  const std::string comments = remote_schema_text(RemoteDatabase::comments);
  const std::string assets = remote_schema_text(RemoteDatabase::assets);
  EXPECT_EQ(comments.size(), 949u);
  EXPECT_EQ(assets.size(), 483u);
  EXPECT_TRUE(comments.starts_with("CREATE TABLE IF NOT EXISTS comments (id INTEGER PRIMARY KEY"));
  EXPECT_TRUE(comments.ends_with("ON custom_comments (ip_address, created_at);"));
  EXPECT_NE(comments.find(");CREATE INDEX"), std::string::npos);
  EXPECT_TRUE(assets.starts_with("CREATE TABLE IF NOT EXISTS project_id ("));
  EXPECT_EQ(comments.find('\n'), std::string::npos);
}

TEST(NameChecks, RefuseWhatCouldBecomeAnOptionOrChangeAnAddress) {
  struct Case {
    Status (*check)(std::string_view);
    std::string value;
    bool valid;
  } cases[] = {
      {check_tool_account, "", true},
      {check_tool_account, "0123abcDEF_-", true},
      {check_tool_account, "acc/../x", false},
      {check_bucket_name, "quorvane-assets", true},
      {check_bucket_name, "-quorvane", false},
      {check_bucket_name, "Quorvane", false},
      {check_bucket_name, "ab", false},
      {check_bucket_name, "a/b-c", false},
      {check_domain_name, "assets.Example.com", true},
      {check_domain_name, "--domain", false},
      {check_domain_name, "example.com/path", false},
      {check_domain_name, "user@example.com", false},
      {check_domain_name, "a..b", false},
      {check_domain_name, "example.com.", false},
      {check_domain_name, "", false},
      {check_zone_id, "023e105f4ecef8ad9ca31a8372d0c353", true},
      {check_zone_id, "--zone-id", false},
      {check_test_object_key, "r2_connection_test_1765785600.txt", true},
      {check_test_object_key, "site/images/photo.webp", false},
      {check_test_object_key, "r2_connection_test_.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.check(c.value).has_value(), c.valid) << c.value;
  }
}

}  // namespace
}  // namespace quorvane::cloud
