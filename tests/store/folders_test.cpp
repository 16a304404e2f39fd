/*
 * Checks how the program's data folders are found from the environment and the selected account,
 * and which names may become path parts. Each test builds a TempHome, changes its variables or its
 * config.json, then asks the folder functions again and compares paths or error prefixes. The
 * account id read from config.json becomes a folder between the base folder and the project's own
 * folder, so a bad id has to fail the project and build paths alike.
 */
#include "platform/folders/folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "store/temp_home.hpp"

namespace quorvane::folders {
namespace {

using quorvane::testing::TempHome;

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next call reads it. Binary mode keeps the bytes as given.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Folders, XdgValuesNameTheBaseFolders) {
  TempHome home;
  EXPECT_EQ(roaming_dir().value(), home.roaming());
  EXPECT_EQ(local_dir().value(), home.local());
}

TEST(Folders, UnsetEmptyOrRelativeXdgFallsBackToHome) {
  for (std::optional<std::string> xdg :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/dir")}) {
    // A new home for each value keeps one case's variables from reaching the next.
    TempHome home;
    home.env().set("XDG_DATA_HOME", xdg);
    home.env().set("XDG_STATE_HOME", xdg);
    EXPECT_EQ(roaming_dir().value(), home.root() / "home/.local/share/com.quorvane.app");
    EXPECT_EQ(local_dir().value(), home.root() / "home/.local/state/com.quorvane.app");
  }
}

TEST(Folders, NoHomeGivesUnknownPath) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("relative-home")}) {
    TempHome home;
    home.env().set("XDG_DATA_HOME", std::nullopt);
    home.env().set("XDG_STATE_HOME", std::nullopt);
    home.env().set("HOME", value);
    EXPECT_EQ(roaming_dir().error(), "unknown path");
    EXPECT_EQ(local_dir().error(), "unknown path");
    EXPECT_EQ(project_dir("site").error(), "unknown path");
    EXPECT_EQ(build_dir("site").error(), "unknown path");
    // Without a home the account reader still answers with an empty string, while the folder
    // functions above return an error.
    EXPECT_EQ(read_selected_account_id(), "");
  }
}

TEST(Folders, UnusableConfigMeansNoAccount) {
  const std::vector<std::string> texts = {"",
                                          "not json",
                                          "[1,2]",
                                          R"({"selected_account_id":null})",
                                          R"({"selected_account_id":5})",
                                          R"({"other":"x"})",
                                          R"({"selected_account_id":""})",
                                          R"({"selected_account_id":"a"} trailing)"};
  for (const auto& text : texts) {
    TempHome home;
    write_file(home.roaming() / "config.json", text);
    EXPECT_EQ(read_selected_account_id(), "") << text;
    // Without a usable id the account folder is left out altogether: "site" gives blog_site
    // directly under the roaming folder.
    EXPECT_EQ(project_dir("site").value(), home.roaming() / "blog_site") << text;
    EXPECT_EQ(build_dir("site").value(), home.local() / "build_site") << text;
  }
}

TEST(Folders, MissingConfigMeansNoAccount) {
  TempHome home;
  EXPECT_EQ(read_selected_account_id(), "");
  EXPECT_EQ(project_dir("site").value(), home.roaming() / "blog_site");
}

TEST(Folders, SelectedAccountAddsItsFolder) {
  TempHome home;
  write_file(home.roaming() / "config.json", R"({"selected_account_id":"acc1"})");
  EXPECT_EQ(project_dir("site").value(), home.roaming() / "acc1" / "blog_site");
  EXPECT_EQ(build_dir("site").value(), home.local() / "acc1" / "build_site");
  write_file(home.roaming() / "config.json", R"({"selected_account_id":"acc2"})");
  // The second config is read in the same process, so an id remembered from the first call would
  // still give acc1 here.
  EXPECT_EQ(project_dir("site").value(), home.roaming() / "acc2" / "blog_site");
  // An explicit empty account wins over the configured acc2 and leads to the folder without an
  // account part.
  EXPECT_EQ(project_dir("site", "").value(), home.roaming() / "blog_site");
}

TEST(Folders, AccountIdLeavingTheStructureIsRefused) {
  TempHome home;
  for (std::string id : {"..", ".", "a/b", "a\\b", "a:b", "-x y"}) {
    // A backslash has to be doubled inside the JSON text, because a\b would be read there as the
    // escape for a backspace and the id under test would be a different one.
    write_file(home.roaming() / "config.json",
               std::string(R"({"selected_account_id":")") + (id == "a\\b" ? "a\\\\b" : id) + "\"}");
    auto folder = project_dir("site");
    // Must be an ASSERT, since the next line reads the error, which exists only on failure.
    ASSERT_FALSE(folder) << id;
    EXPECT_TRUE(folder.error().starts_with("ERR_INVALID_ACCOUNT_ID")) << folder.error();
    EXPECT_FALSE(build_dir("site"));
  }
}

TEST(Folders, ProjectNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // demo_page is accepted although a_b and demo_Page are not, so an underscore is not valid in
  // general. The name with a NUL is built with its length 3, as a plain literal would end at "a"
  // and count as valid.
  const Case cases[] = {
      {"site", true},      {"my-site-2", true}, {"0abc", true},  {"demo_page", true},
      {"", false},         {"-site", false},    {"Site", false}, {"a/b", false},
      {"a\\b", false},     {"a:b", false},      {"..", false},   {".", false},
      {"a_b", false},      {"a b", false},      {"blog", true},  {std::string("a\0b", 3), false},
      {"demo_Page", false}};
  TempHome home;
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_project_name(c.name), c.valid) << c.name;
    EXPECT_EQ(project_dir(c.name).has_value(), c.valid) << c.name;
    EXPECT_EQ(build_dir(c.name).has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(project_dir(c.name).error().starts_with("ERR_INVALID_PROJECT_NAME"));
    }
  }
}

TEST(Folders, SingleComponentNames) {
  EXPECT_TRUE(is_single_component("photo.png"));
  EXPECT_TRUE(is_single_component(".hidden"));
  EXPECT_TRUE(is_single_component("..."));
  // The last entry is given its length 2 so that the trailing NUL stays part of the name. Three
  // dots, accepted above, are an ordinary name, unlike one or two.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0", 2)}) {
    EXPECT_FALSE(is_single_component(name)) << name;
    EXPECT_FALSE(check_single_component(name));
  }
}

TEST(Folders, AccountIds) {
  EXPECT_TRUE(is_valid_account_id("0123abcDEF_-"));
  // Account ids take capitals, underscores and hyphens, which project names mostly refuse, but no
  // dot, space, slash or non-ASCII letter.
  for (std::string id : {"", ".", "a.b", "a b", "a/b", "ä"}) EXPECT_FALSE(is_valid_account_id(id));
}

}  // namespace
}  // namespace quorvane::folders
