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
  std::string output;
  std::string errors;
};

std::string read_and_remove(const char* file) {
  std::ifstream in(file);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(file);
  return text;
}

// Runs the real program with exactly `env` and `arguments` and collects what it prints.
Outcome run_program(std::vector<std::string> env, std::vector<std::string> arguments = {}) {
  char output_file[] = "/tmp/qv-startup-XXXXXX";
  char error_file[] = "/tmp/qv-startup-XXXXXX";
  const int output_fd = ::mkstemp(output_file);
  const int error_fd = ::mkstemp(error_file);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = QUORVANE_PROGRAM;
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(output_fd);
  ::close(error_fd);
  outcome.output = read_and_remove(output_file);
  outcome.errors = read_and_remove(error_file);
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

// A command line the program does not know is a misuse, answered on the
// terminal with the usage and status 2; no window is tried (no display is
// given, so trying would end with 101). The program's own switches still reach
// the set-up, as WebKitWebDriver repeats `--automation`.
TEST(StartupFailureTest, UnknownArgumentsPrintTheUsageAndEndWithStatus2) {
  const struct {
    std::vector<std::string> arguments;
    std::string refusal;
  } refused[] = {
      {{"--bogus"}, "quorvane: unknown option '--bogus'"},
      {{"-x"}, "quorvane: unknown option '-x'"},
      {{"--automation", "--versions"}, "quorvane: unknown option '--versions'"},
      {{"--help", "--bogus"}, "quorvane: unknown option '--bogus'"},
      {{"--version="}, "quorvane: unknown option '--version='"},
      {{"site.html"}, "quorvane: unexpected argument 'site.html'"},
      {{"--exchange-folders", "a", "b", "c"}, "quorvane: unexpected argument 'c'"},
  };
  for (const auto& each : refused) {
    const auto outcome = run_program({"HOME=/tmp", "PATH=/usr/bin:/bin"}, each.arguments);
    EXPECT_EQ(outcome.status, 2) << each.refusal;
    EXPECT_EQ(outcome.errors.rfind(each.refusal + "\n\nUsage: quorvane ", 0), 0u) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("cannot open display"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.output, "") << each.refusal;
  }
  const auto help = run_program({"HOME=/tmp", "PATH=/usr/bin:/bin"}, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: quorvane ", 0), 0u) << help.output;
  const auto window =
      run_program({"HOME=/tmp", "PATH=/usr/bin:/bin"}, {"--automation", "--automation"});
  EXPECT_EQ(window.status, 101);
  EXPECT_NE(window.errors.find("cannot open display"), std::string::npos) << window.errors;
}

}  // namespace
