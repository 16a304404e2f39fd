// A writer killed with SIGKILL in the middle of its writes leaves the old or the
// new file, never a torn one.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/helpers.hpp"
#include "store/temp_home.hpp"

namespace quorvane::config {
namespace {

// Large enough that one write takes several system calls.
records::Config big_config(const std::string& marker) {
  records::Config config = records::default_config();
  config.access_token = marker;
  for (int i = 0; i < 3000; ++i) config.d1_db_ids["account-" + std::to_string(i)] = marker;
  return config;
}

TEST(ConfigCrash, KilledWriterNeverLeavesATornFile) {
  testing::TempHome home;
  const auto first = big_config("first");
  const auto second = big_config("second");
  ASSERT_TRUE(save_system_config(first));
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_system_config(i % 2 == 0 ? second : first);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round % 23));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto text = testing::read_file(home.roaming() / "config.json");
    auto config = records::config_from_json(text);
    ASSERT_TRUE(config) << "round " << round << ": " << config.error();
    EXPECT_TRUE(*config == first || *config == second) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvane::config
