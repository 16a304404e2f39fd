// One round trip through the real, pinned wrangler with its local R2
// simulation: the argument vector the upload and the deletion build must be
// one the tool accepts, and the object must hold the file's bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "build_data/file_asset_fixture.hpp"
#include "file_assets/file_asset_transfer.hpp"
#include "platform/process/process_runner.hpp"
#include "platform/process/wrangler_command.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(FileAssetTest, RealWranglerStoresAndRemovesTheObjectInItsLocalBucket) {
  const fs::path modules = fs::path(QUORVANE_SOURCE_DIR) / "ui" / "node_modules";
  if (!fs::exists(modules / ".bin" / "wrangler")) GTEST_SKIP() << "the pinned wrangler is missing";
  // The real npx, not the recording one. npx looks for the tool in the
  // node_modules folders above its working folder.
  home.env().set("PATH", "/usr/local/bin:/usr/bin:/bin");
  const fs::path work = home.root() / "wrangler-work";
  fs::create_directories(work);
  fs::create_directory_symlink(modules, work / "node_modules");
  const file_assets::WranglerPlace place{file_assets::R2Location::local, work};

  store_in_r2();
  const std::string content = "a document\nwith two lines\n";
  const fs::path source = source_file("Notes.TXT", content);
  auto uploaded = file_assets::upload_file_asset("fixture", 42, source.string(), place);
  ASSERT_TRUE(uploaded) << uploaded.error();
  const std::string key = "quorvane-assets/fixture/files/documents/" + uploaded->file_hash + ".txt";

  const fs::path fetched = home.root() / "fetched.txt";
  auto get = process::wrangler_command(
      {"r2", "object", "get", key, "--file=" + fetched.string(), "--local"}, "");
  get.working_folder = work;
  auto outcome = process::run_child(get);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->succeeded()) << outcome->standard_error;
  std::ifstream in(fetched, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

  std::vector<std::string> lines;
  auto deleted = file_assets::delete_file_asset(
      "fixture", 42, uploaded->file_hash, "txt", "documents",
      [&](std::string_view line) { lines.emplace_back(line); }, place);
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[FILE_ASSET_DELETE_LOG] Deleted 1 record(s) from DB.");
  EXPECT_EQ(list().json, "[]");
}

}  // namespace
}  // namespace quorvane::testing
