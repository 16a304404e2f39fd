// The account configuration's guard and storage_config.json of a project.

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/helpers.hpp"
#include "store/temp_home.hpp"

namespace quorvane::config {
namespace {

using testing::files_starting;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Checks how account settings and a project's storage settings are saved to and loaded from JSON
// files in a temporary home. The account tests first save a system configuration, because its
// selected_account_id decides which folder the account file belongs to; with none selected, saving
// must fail. The storage tests work without an account, directly in the project's folder, and
// cover bad files, empty texts and a missing folder.
records::AccountConfig sample_account() {
  records::AccountConfig config;
  config.parent_domain = "example.com";
  config.custom_domain = "assets.example.com";
  config.api_token = "must-never-be-written";
  config.subdomain = "me";
  return config;
}

TEST(AccountConfig, NeverWrittenWhileNoAccountIsSelected) {
  TempHome home;
  records::Config system = records::default_config();
  // An access token alone does not select an account, so the guard must still refuse.
  system.access_token = "loggedIn";
  ASSERT_TRUE(save_system_config(system));
  // Without an account the path would be that of the system configuration, which a save would
  // overwrite. The bytes are kept to show that it did not.
  const auto before = read_file(home.roaming() / "config.json");

  auto saved = save_account_config(sample_account());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), no_account_selected_text);
  auto updated = update_account_config([](records::AccountConfig& c) { c.subdomain = "x"; });
  ASSERT_FALSE(updated);
  EXPECT_EQ(read_file(home.roaming() / "config.json"), before);
  // Read from the shared file, the account record has every field absent.
  EXPECT_EQ(load_account_config(), records::AccountConfig{});
}

TEST(AccountConfig, LivesInTheSelectedAccountsFolder) {
  TempHome home;
  records::Config system = records::default_config();
  system.selected_account_id = "acc_1";
  ASSERT_TRUE(save_system_config(system));

  ASSERT_TRUE(save_account_config(sample_account()));
  auto file = home.roaming() / "acc_1" / "config.json";
  // Fields without a value are written as null, and so is the token, although sample_account sets
  // one.
  EXPECT_EQ(
      read_file(file),
      R"({"parent_domain":"example.com","custom_domain":"assets.example.com","api_token":null,)"
      R"("zone_id":null,"backup_bucket_name":null,"subdomain":"me"})");
  // The update starts from the stored record, so the subdomain saved before must survive a change
  // to zone_id alone.
  ASSERT_TRUE(update_account_config([](records::AccountConfig& c) { c.zone_id = "z"; }));
  auto loaded = load_account_config();
  EXPECT_EQ(loaded.zone_id, "z");
  EXPECT_EQ(loaded.subdomain, "me");
  EXPECT_EQ(loaded.api_token, std::nullopt);
  // The system configuration is untouched.
  EXPECT_EQ(load_system_config().value(), system);
}

TEST(AccountConfig, ATokenInTheFileIsDropped) {
  TempHome home;
  write_file(home.roaming() / "config.json", R"({"access_token":"","selected_account_id":"acc"})");
  // Only the token is dropped on loading; the zone beside it is kept.
  write_file(home.roaming() / "acc" / "config.json", R"({"api_token":"secret","zone_id":"z"})");
  auto loaded = load_account_config();
  EXPECT_EQ(loaded.api_token, std::nullopt);
  EXPECT_EQ(loaded.zone_id, "z");
}

class StorageConfig : public ::testing::Test {
 protected:
  // Saving does not create the project's folder, so it has to exist before each test.
  void SetUp() override { std::filesystem::create_directories(folder()); }
  std::filesystem::path folder() const { return home.roaming() / "blog_site"; }
  std::filesystem::path file() const { return folder() / "storage_config.json"; }
  TempHome home;
};

TEST_F(StorageConfig, MissingOrBadFilesLoadAsBothAbsent) {
  // The null entry stands for no file at all; the others are broken JSON, a root of the wrong type
  // and a member of the wrong type.
  const char* texts[] = {nullptr, "not json", "[\"local\"]", "{\"image_destination\":5}"};
  for (const char* text : texts) {
    std::filesystem::remove(file());
    if (text) write_file(file(), text);
    EXPECT_EQ(load_project_storage_config("site"), records::ProjectStorageConfig{});
  }
  // A name that would lead out of the data folder loads as an empty record too.
  EXPECT_EQ(load_project_storage_config("../escape"), records::ProjectStorageConfig{});
}

TEST_F(StorageConfig, SavesAndLoadsBothTextsExactly) {
  write_file(file(), R"({"backup_destination":"kv","extra":"gone"})");
  EXPECT_EQ(load_project_storage_config("site").image_destination, std::nullopt);
  EXPECT_EQ(load_project_storage_config("site").backup_destination, "kv");
  ASSERT_TRUE(save_project_storage_config("site", "r2_custom", "kv"));
  EXPECT_EQ(read_file(file()), R"({"image_destination":"r2_custom","backup_destination":"kv"})");
  // An empty text is a stored value and must not come back as absent.
  ASSERT_TRUE(save_project_storage_config("site", "", ""));
  auto loaded = load_project_storage_config("site");
  EXPECT_EQ(loaded.image_destination, "");
  EXPECT_EQ(loaded.backup_destination, "");
}

TEST_F(StorageConfig, AnUnparsableFileIsKeptAsideBeforeTheSave) {
  write_file(file(), "garbage");
  // The save succeeds, but the unreadable content is first moved to a file of its own, so nothing
  // is lost.
  ASSERT_TRUE(save_project_storage_config("site", "local", "kv"));
  auto kept = files_starting(folder(), "storage_config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "garbage");
}

TEST_F(StorageConfig, SavingForAMissingProjectFolderFailsAndCreatesNothing) {
  auto saved = save_project_storage_config("nosuch", "local", "kv");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(home.roaming() / "blog_nosuch"));
}

}  // namespace
}  // namespace quorvane::config
