/*
 * Checks which files the asset scheme hands out, using a real folder tree with a symbolic link
 * that leads out of it. Each path is turned into an address, decoded back as a request would be,
 * and then resolved against the scope, so encoding and access rules are tested together. A last
 * test covers the decoding alone and needs no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/asset_paths.hpp"

namespace fs = std::filesystem;
using quorvane::shell::asset_address;
using quorvane::shell::AssetScope;
using quorvane::shell::path_of_asset_request;

namespace {

class AssetScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("qv-asset-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left; creating the symbolic
    // link fails if it already exists.
    fs::remove_all(base_);
    fs::create_directories(root_ / "blog_a" / "assets");
    fs::create_directories(base_ / "outside");
    write(root_ / "blog_a" / "assets" / "photo one.png");
    write(base_ / "outside" / "secret.txt");
    write(base_ / "root-sibling.txt");
    // A path through this link begins with the allowed folder's text but ends outside it.
    fs::create_symlink(base_ / "outside", root_ / "link");
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& path) { std::ofstream(path) << "x"; }

  // The path the scheme would serve for the address of `path`.
  std::optional<fs::path> served(const AssetScope& scope, const std::string& path) {
    // Only the part after the host goes to the decoder. A request that cannot be decoded and a
    // file out of scope both end as nullopt.
    const std::string address = asset_address(path);
    auto requested = path_of_asset_request(address.substr(std::string("asset://localhost").size()));
    if (!requested) return std::nullopt;
    return scope.resolve(*requested);
  }

  fs::path base_;
  // Spelled out in full because base_ is still empty when members are initialised; SetUp assigns
  // it later, to the same folder.
  fs::path root_ = fs::temp_directory_path() / ("qv-asset-" + std::to_string(::getpid())) / "root";
};

TEST_F(AssetScopeTest, ServesFilesInsideTheFoldersOnly) {
  // The second folder does not exist, and must not keep the first from being served.
  AssetScope scope({root_, base_ / "missing-local"});
  // The answer is the canonical path, so the expectation is made canonical too; the temporary
  // folder may itself lie behind a link.
  EXPECT_EQ(served(scope, (root_ / "blog_a/assets/photo one.png").string()),
            fs::canonical(root_ / "blog_a/assets/photo one.png"));
  EXPECT_EQ(served(scope, (base_ / "outside/secret.txt").string()), std::nullopt);
  EXPECT_EQ(served(scope, (root_ / "../outside/secret.txt").string()), std::nullopt);
  EXPECT_EQ(served(scope, (root_ / "link/secret.txt").string()), std::nullopt);
  EXPECT_EQ(served(scope, (root_ / "blog_a").string()), std::nullopt) << "folders are not files";
  EXPECT_EQ(served(scope, "/etc/passwd"), std::nullopt);
}

TEST_F(AssetScopeTest, APrefixOfTheFolderNameIsNotInside) {
  // "root-sibling.txt" shares the text "root" with the folder but lies beside it.
  AssetScope scope({base_ / "root"});
  EXPECT_EQ(served(scope, (base_ / "root-sibling.txt").string()), std::nullopt);
}

TEST_F(AssetScopeTest, APickedFileIsServedWherever) {
  AssetScope scope({root_});
  // Allows this one file although its folder is in no scope.
  scope.allow_file(base_ / "outside/secret.txt");
  EXPECT_EQ(served(scope, (base_ / "outside/secret.txt").string()),
            fs::canonical(base_ / "outside/secret.txt"));
}

TEST(AssetRequestTest, DecodesAddressesOfEitherForm) {
  // The first slash belongs to the address and %2F is the path's own, so "/%2Fhome" gives "/home".
  // The plain form below has just one slash, which is kept.
  EXPECT_EQ(path_of_asset_request("/%2Fhome%2Fa%20b%2Fc.png"), fs::path("/home/a b/c.png"));
  EXPECT_EQ(path_of_asset_request("/home/a/c.png"), fs::path("/home/a/c.png"));
  // An address made from a folder and then extended with plain segments.
  EXPECT_EQ(path_of_asset_request("/%2Fdata%2Fapp/blog_x/assets/media/f.jpg"),
            fs::path("/data/app/blog_x/assets/media/f.jpg"));
  // An encoded NUL and digits that are not hexadecimal refuse the whole request.
  EXPECT_EQ(path_of_asset_request("/%2Fa%00b"), std::nullopt);
  EXPECT_EQ(path_of_asset_request("/%zz"), std::nullopt);
}

}  // namespace
