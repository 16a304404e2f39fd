// Damaged configuration files met through the commands the screens call: each
// is kept aside, the defaults stand in, and the person gets past the screen.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/helpers.hpp"
#include "dispatch/command_harness.hpp"
#include "json/value.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

struct Damage {
  std::string what;
  std::function<void(const fs::path&)> make;
};

// What a power cut, a full disk or a hand edit leaves where a file belongs.
std::vector<Damage> damages() {
  return {
      {"bytes that are not UTF-8",
       [](const fs::path& p) { write_file(p, "{\"lang\":\"\xFF\xFE\"}"); }},
      {"cut-off JSON", [](const fs::path& p) { write_file(p, R"({"lang":"en","theme_co)"); }},
      {"a folder in its place", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
      {"an empty file", [](const fs::path& p) { write_file(p, ""); }},
  };
}

// What the damage left, found kept aside beside `file`: a folder or the bytes.
void expect_kept_aside(const fs::path& file, const std::string& what) {
  const auto kept = files_starting(file.parent_path(), file.filename().string() + ".corrupt-");
  ASSERT_EQ(kept.size(), 1u) << what;
  if (what == "a folder in its place") {
    EXPECT_TRUE(fs::is_directory(kept[0] / "inner")) << what;
  } else {
    EXPECT_TRUE(fs::is_regular_file(kept[0])) << what;
  }
}

class DamagedConfiguration : public ::testing::Test {
 protected:
  TempHome home;
  fs::path system_file() const { return home.roaming() / "config.json"; }
};

// The first screen reads the configuration, sets the language chosen and
// writes it back; after a restart it reads what was written.
TEST_F(DamagedConfiguration, TheLanguageChoiceGetsPastEveryDamagedSystemFile) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    fs::remove_all(home.roaming());
    damage.make(system_file());
    const Answer loaded = call_command("load_system_config_command", "{}");
    ASSERT_TRUE(loaded.ok) << loaded.error();
    EXPECT_TRUE(loaded.value().find("lang")->is_null());
    json::Value chosen = loaded.value();
    chosen.as_object().insert_or_assign("lang", json::Value("ja"));
    json::Object arguments;
    arguments.emplace("cfg", std::move(chosen));
    const Answer saved =
        call_command("save_system_config_command", json::write(json::Value(std::move(arguments))));
    ASSERT_TRUE(saved.ok) << saved.error();
    const Answer again = call_command("load_system_config_command", "{}");
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(again.value().find("lang")->as_string(), "ja");
    expect_kept_aside(system_file(), damage.what);
  }
}

// The account's settings and a site's storage choice take the same road.
TEST_F(DamagedConfiguration, AccountAndStorageSettingsAreSavedOverEveryDamagedFile) {
  write_file(system_file(), R"({"selected_account_id":"acc"})");
  const fs::path account_file = home.roaming() / "acc" / "config.json";
  const fs::path storage_file = home.roaming() / "acc" / "blog_site" / "storage_config.json";
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    fs::remove_all(home.roaming() / "acc");
    damage.make(account_file);
    damage.make(storage_file);

    ASSERT_TRUE(call_command("load_account_config_command", "{}").ok);
    const Answer account = call_command(
        "save_account_config_command",
        R"({"parentDomain":"example.com","customDomain":"cdn.example.com","zoneId":"z1"})");
    ASSERT_TRUE(account.ok) << account.error();
    EXPECT_EQ(
        call_command("load_account_config_command", "{}").value().find("zone_id")->as_string(),
        "z1");
    expect_kept_aside(account_file, damage.what);

    ASSERT_TRUE(
        call_command("load_project_storage_config_command", R"({"projectName":"site"})").ok);
    const Answer storage =
        call_command("save_project_storage_config_command",
                     R"({"projectName":"site","imageDest":"r2_custom","backupDest":"local"})");
    ASSERT_TRUE(storage.ok) << storage.error();
    EXPECT_EQ(call_command("load_project_storage_config_command", R"({"projectName":"site"})")
                  .value()
                  .find("image_destination")
                  ->as_string(),
              "r2_custom");
    expect_kept_aside(storage_file, damage.what);
  }
}

// A data folder that truly cannot be written is still said to be one.
TEST_F(DamagedConfiguration, AFileInThePlaceOfTheDataFolderIsStillReportedAsUnwritable) {
  fs::remove_all(home.roaming());
  write_file(home.roaming(), "not a folder");
  const Answer loaded = call_command("load_system_config_command", "{}");
  ASSERT_FALSE(loaded.ok);
  EXPECT_TRUE(
      loaded.error().starts_with("ERR_DATA_FOLDER_NOT_WRITABLE: " + home.roaming().string()))
      << loaded.error();
}

}  // namespace
}  // namespace quorvane::testing
