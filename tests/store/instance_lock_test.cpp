#include "platform/folders/instance_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "store/temp_home.hpp"

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempHome;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// A lock is held per opened file, so a second claim in this process stands
// for a second program on the profile.
TEST(InstanceLock, OneClaimHoldsTheProfileUntilItEnds) {
  TempHome home;
  const std::vector<fs::path> folders = {home.local(), home.root() / "new" / "data"};
  {
    auto first = claim_profile(folders);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->held());
    EXPECT_TRUE(fs::is_directory(folders[1])) << "a missing folder is made";
    for (const fs::path& folder : folders)
      EXPECT_EQ(read_text(folder / instance_lock_file_name), std::to_string(::getpid()));

    // Either folder held is enough to refuse, and the answer names the holder.
    for (const auto& claimed : {folders, std::vector<fs::path>{folders[1]}}) {
      auto second = claim_profile(claimed);
      ASSERT_TRUE(second) << second.error();
      EXPECT_FALSE(second->held());
      EXPECT_EQ(second->holder, ::getpid());
    }
  }
  auto after = claim_profile(folders);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->held()) << "a program that ended holds nothing";
}

TEST(InstanceLock, ALinkInPlaceOfTheLockIsAFailure) {
  TempHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  std::ofstream(elsewhere) << "a person's file";
  fs::create_symlink(elsewhere, home.local() / instance_lock_file_name);
  auto claim = claim_profile({home.local()});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(elsewhere), "a person's file");
}

}  // namespace
}  // namespace quorvane::folders
