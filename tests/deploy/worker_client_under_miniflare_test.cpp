// The Worker asset client and the parallel transfers against the site's
// generated Worker itself, run by Miniflare on a loopback port with its asset
// index and bucket simulated (tests/fakes/serve_worker.mjs, token
// "worker-token").

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/served_worker.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <unordered_set>

#include "deploy/media_transfers.hpp"
#include "deploy/worker_asset_client.hpp"
#include "media_tools/worker_asset_list.hpp"
#include "store/temp_home.hpp"

// Takes media through upload, refusal, deletion and a parallel batch, and after each stage asks
// the Worker's own index what it now holds. The origin variable is set before the clients make
// requests, and the tests' token must match the one the Worker was started with. A single Worker
// serves the whole sequence, so later steps build on the index left by earlier ones.
extern char** environ;

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;

using fakes::ServedWorker;

// A failed fetch marks the test as failed and gives an empty set, so a check that a name is absent
// cannot hide the failure.
std::unordered_set<std::string> indexed_names() {
  auto names = media_tools::fetch_worker_asset_names("site", std::string("worker-token"), "sub");
  EXPECT_TRUE(names) << names.error();
  return names ? names->names : std::unordered_set<std::string>{};
}

// One Worker for the whole case: starting Miniflare takes seconds.
TEST(WorkerClientUnderMiniflare, StoresIndexesAndRemovesMediaThroughTheRealWorker) {
  ServedWorker worker;
  ASSERT_TRUE(worker.origin().starts_with("http://127.0.0.1:")) << "the Worker did not start";
  quorvane::testing::TempHome home;
  home.env().set("QUORVANE_WORKER_ORIGIN", worker.origin());
  const fs::path picture = home.root() / "1111222233334444_large.webp";
  std::ofstream(picture, std::ios::binary) << "RIFF-not-really-webp";

  WorkerAssetClient client{"sub", "site", "worker-token"};
  ASSERT_TRUE(client.upload_file("site/media/1111222233334444_large.webp", picture, -1));
  // The index holds the name without folder and ending.
  EXPECT_TRUE(indexed_names().contains("1111222233334444_large"));

  WorkerAssetClient intruder{"sub", "site", "wrong-token"};
  EXPECT_EQ(intruder.upload_file("site/media/x.webp", picture, -1).error(),
            "Upload API failed: HTTP 401 Unauthorized");
  EXPECT_EQ(intruder.delete_object("site/media/1111222233334444_large.webp").error(),
            R"(Delete API failed (HTTP 401 Unauthorized): {"error":"Unauthorized"})");
  // The refused deletion must have left the entry in place.
  EXPECT_TRUE(indexed_names().contains("1111222233334444_large"));

  ASSERT_TRUE(client.delete_object("site/media/1111222233334444_large.webp"));
  EXPECT_FALSE(indexed_names().contains("1111222233334444_large"));

  // Twenty uploads side by side, all indexed, every one reported once.
  TransferPlan plan{.subdomain = "sub",
                    .project_name = "site",
                    .sub_dir = "media",
                    .token = "worker-token",
                    .transfers = {},
                    .total = 20};
  for (int i = 0; i < 20; ++i) {
    // Padding to 16 hex digits gives names from 0000000000abc000_small.webp to
    // 0000000000abc013_small.webp, as 19 is 0x13.
    const std::string name = fmt::format("{:016x}_small.webp", 0xabc000 + i);
    std::ofstream(home.root() / name, std::ios::binary) << "bytes " << i;
    plan.transfers.push_back({Transfer::Kind::upload, name, home.root() / name});
  }
  // Filled by the progress callback without a lock, so the test relies on those calls not
  // overlapping.
  std::vector<std::uint64_t> counts;
  ASSERT_TRUE(run_transfers(plan, [&](const records::R2SyncProgress& progress) {
    counts.push_back(progress.completed);
  }));
  EXPECT_EQ(counts.size(), 20u);
  EXPECT_EQ(counts.back(), 20u);
  const auto names = indexed_names();
  // Dropping the five characters of .webp turns a file name into its index name, such as
  // 0000000000abc000_small.
  for (const Transfer& transfer : plan.transfers)
    EXPECT_TRUE(names.contains(transfer.file_name.substr(0, transfer.file_name.size() - 5)))
        << transfer.file_name;
}

}  // namespace
}  // namespace quorvane::deploy
