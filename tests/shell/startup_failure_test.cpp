#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string errors;
};

// Runs the real program with exactly `env` and collects its standard error.
Outcome run_program(std::vector<std::string> env) {
  char error_file[] = "/tmp/qv-startup-XXXXXX";
  const int fd = ::mkstemp(error_file);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = QUORVANE_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  std::ifstream in(error_file);
  outcome.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(error_file);
  return outcome;
}

TEST(StartupFailureTest, NoDisplayEndsWithStatus101) {
  const auto outcome = run_program({"HOME=/tmp", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.errors.find("Failed to setup app: cannot open display"), std::string::npos)
      << outcome.errors;
}

// Without a home folder the window state has no folder: the application
// cannot be built, and no window is opened (the display is never touched).
TEST(StartupFailureTest, NoApplicationFolderEndsWithStatus101) {
  const auto outcome = run_program({"PATH=/usr/bin:/bin", "DISPLAY=:none"});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.errors.find("error while running application: unknown path"), std::string::npos)
      << outcome.errors;
}

}  // namespace
