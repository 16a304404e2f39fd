#include "platform/folders/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// A process other than this program holding the lock, its id written in the
// file as the holder's: util-linux's flock takes the lock and runs a shell
// that writes its id, says so on a pipe and becomes `sleep`.
struct Bystander {
  pid_t pid = -1;  // flock's, in a process group of its own

  explicit Bystander(const fs::path& lock_file) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(ready[1], 3);
      const std::string script =
          "echo $$ > '" + lock_file.string() + "'; echo x >&3; exec sleep 600";
      ::execlp("flock", "flock", "-x", lock_file.c_str(), "sh", "-c", script.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "flock did not take the lock";
    ::close(ready[0]);
  }
  ~Bystander() {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

// The start that finds the profile held signals only this user's copy of the
// program that the kernel says holds the lock, never the id the file shows.
TEST(InstanceLock, OnlyThisProgramHoldingTheLockIsNamedWhateverTheFileSays) {
  TempHome home;
  const fs::path file = home.local() / instance_lock_file_name;
  {
    // This program holds it; the file names a bystander (an earlier run's id
    // now reused, or written there by hand).
    auto first = claim_profile({home.local()});
    ASSERT_TRUE(first && first->held());
    Bystander bystander(home.root() / "elsewhere.lock");
    std::ofstream(file, std::ios::trunc) << read_text(home.root() / "elsewhere.lock") << "\n";
    auto second = claim_profile({home.local()});
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->held());
    EXPECT_EQ(second->holder, ::getpid());
  }
  // Another program holds it and wrote its own id: nothing is named, nothing
  // signalled, and it keeps running.
  Bystander bystander(file);
  auto claim = claim_profile({home.local()});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_FALSE(claim->held());
  EXPECT_EQ(claim->holder, 0);
  EXPECT_FALSE(ask_to_come_forward(claim->holder));
  EXPECT_TRUE(bystander.alive());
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
