// The Worker asset list against the site's generated Worker itself, run by
// Miniflare on a loopback port (serve_worker.mjs), with its asset index seeded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/served_worker.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "media_tools/worker_asset_list.hpp"
#include "store/temp_home.hpp"

extern char** environ;

namespace quorvane::media_tools {
namespace {

using fakes::ServedWorker;

TEST(WorkerUnderMiniflare, ListsTheProjectsIndexedVariants) {
  ServedWorker worker;
  ASSERT_TRUE(worker.origin().starts_with("http://127.0.0.1:")) << "the Worker did not start";
  quorvane::testing::ScopedEnv env;
  env.set("QUORVANE_WORKER_ORIGIN", worker.origin());

  const auto site = fetch_worker_asset_names("site", std::string("worker-token"), "sub");
  ASSERT_TRUE(site) << site.error();
  EXPECT_EQ(site->names,
            (std::unordered_set<std::string>{"0123456789abcdef_large", "0123456789abcdef_original",
                                             "fedcba9876543210_small"}));
  EXPECT_EQ(site->log_lines.back(), "  - 取得レコード総数: 3件");

  const auto unknown = fetch_worker_asset_names("nobody", std::string("worker-token"), "sub");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_TRUE(unknown->names.empty());
}

}  // namespace
}  // namespace quorvane::media_tools
