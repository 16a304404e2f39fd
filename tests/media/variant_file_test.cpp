// Which files under a variant's name count as whole: every shape a power cut,
// a kill or a hand can leave there, for each format a variant is written in.

#include "media/variant_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/asset_names.hpp"
#include "media/variant_creator.hpp"
#include "media_fixtures.hpp"

namespace quorvane::media {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::TemporaryFolder;

// Makes a real small variant of one PNG in each of WebP, JPEG and AVIF, reshapes its bytes, and
// checks the verdict of is_whole_variant_file on each shape. A second test gives it paths that are
// no variant file: a PNG, a symbolic link, a folder and an absent name. Both tests also hold a
// case that must answer true, so a check that refused everything would fail them.
TEST(WholeVariantFile, OnlyAFileOfTheLengthItsOwnStructureGivesIsWhole) {
  const TemporaryFolder folder;
  const struct {
    std::string format;
    std::int32_t code;
  } formats[] = {
      {"webp", target_format::webp}, {"jpeg", target_format::jpeg}, {"avif", target_format::avif}};
  const struct {
    std::string shape;
    std::function<Bytes(const Bytes&)> make;
    bool whole;
  } shapes[] = {
      {"as written", [](const Bytes& made) { return made; }, true},
      {"empty", [](const Bytes&) { return Bytes{}; }, false},
      {"its first twelve bytes",
       [](const Bytes& made) { return Bytes(made.begin(), made.begin() + 12); }, false},
      {"cut by one byte", [](const Bytes& made) { return Bytes(made.begin(), made.end() - 1); },
       false},
      {"cut in half",
       [](const Bytes& made) { return Bytes(made.begin(), made.begin() + made.size() / 2); },
       false},
      {"with a byte after its end",
       [](const Bytes& made) {
         // Works on a copy, because the remaining shapes are made from the same bytes.
         Bytes longer = made;
         longer.push_back(0);
         return longer;
       },
       false},
      {"zeros of its length", [](const Bytes& made) { return Bytes(made.size(), 0); }, false},
  };
  for (const auto& [format, code] : formats) {
    // The format's name is passed where an asset's name goes, so the three variants get different
    // file names in the one folder.
    const auto made = create_image_variant(testing::fixture_path("photo.png"), folder.path(),
                                           format, asset_size::small, code, {});
    ASSERT_TRUE(made) << format << ": " << made.error();
    const fs::path written = folder.path() / variant_asset_file_name(format, asset_size::small);
    const Bytes bytes = testing::read_bytes(written);
    int case_number = 0;
    for (const auto& [shape, make, whole] : shapes) {
      // The shapes land in names such as webp-1, without an extension, so the true verdict for the
      // unchanged bytes cannot rest on one.
      const fs::path path = folder.path() / (format + "-" + std::to_string(++case_number));
      testing::write_bytes(path, make(bytes));
      EXPECT_EQ(is_whole_variant_file(path), whole) << format << " " << shape;
    }
  }
}

TEST(WholeVariantFile, WhatIsNotAVariantFileIsNeverWhole) {
  const TemporaryFolder folder;
  // This PNG is complete, so it is refused for its format and not for damage.
  const fs::path png = folder.path() / "original.png";
  testing::write_bytes(png, testing::fixture_bytes("photo.png"));
  ASSERT_TRUE(create_image_variant(testing::fixture_path("photo.png"), folder.path(), "a",
                                   asset_size::small, target_format::webp, {}));
  const fs::path made = folder.path() / variant_asset_file_name("a", asset_size::small);
  const fs::path link = folder.path() / "link.webp";
  // The link leads to the file that the last check finds whole, so it is refused for being a link.
  fs::create_symlink(made, link);
  fs::create_directories(folder.path() / "folder.webp");
  for (const fs::path& path :
       {png, link, folder.path() / "folder.webp", folder.path() / "absent.webp"})
    EXPECT_FALSE(is_whole_variant_file(path)) << path.filename();
  EXPECT_TRUE(is_whole_variant_file(made));
}

}  // namespace
}  // namespace quorvane::media
