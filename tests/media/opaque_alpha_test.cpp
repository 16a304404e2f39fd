// An alpha channel that is 255 throughout says nothing: originals that carry
// one (common in PNGs) are made into variants as the same pixels without it.

#include <gtest/gtest.h>

#include <string>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/transform.hpp"
#include "media/asset_names.hpp"
#include "media/variant_creator.hpp"
#include "media/variant_steps.hpp"
#include "media_fixtures.hpp"

namespace quorvane::media {
namespace {

namespace img = quorvane::imaging;
using testing::fixture_bytes;
using testing::read_bytes;
using testing::TemporaryFolder;
using testing::write_bytes;

// The fixture photo with an alpha channel of `alpha` at every pixel but
// (x, y), which gets `odd_alpha`.
img::Image with_alpha(std::uint8_t alpha, std::uint32_t x, std::uint32_t y,
                      std::uint8_t odd_alpha) {
  // The copy below reads three bytes a pixel, so the fixture has to come out of this conversion as
  // RGB, without an alpha channel of its own.
  const img::Image rgb = img::to_rgb8_or_rgba8(*img::decode_image(fixture_bytes("photo.png")));
  img::Image rgba{rgb.width, rgb.height, img::PixelLayout::rgba8, {}};
  rgba.pixels.resize(rgba.row_bytes() * rgba.height);
  for (std::size_t p = 0; p < std::size_t{rgb.width} * rgb.height; ++p) {
    for (int c = 0; c < 3; ++c) rgba.pixels[p * 4 + c] = rgb.pixels[p * 3 + c];
    rgba.pixels[p * 4 + 3] = alpha;
  }
  // Set after the loop, which has already given this pixel `alpha`. In the 128 × 96 photo, (127,
  // 95) is pixel 95 * 128 + 127 = 12287, so its alpha is byte 49151, the last of the buffer.
  rgba.pixels[(std::size_t{y} * rgb.width + x) * 4 + 3] = odd_alpha;
  return rgba;
}

// The odd pixel sits at the very first or very last position, and once at 254, so that a scan
// which stops early, skips an end or accepts nearly opaque values fails.
TEST(OpaqueAlpha, IsDroppedOnlyWhenEveryPixelIsOpaque) {
  const img::Image rgb = img::to_rgb8_or_rgba8(*img::decode_image(fixture_bytes("photo.png")));
  const struct {
    const char* name;
    img::Image image;
    img::PixelLayout layout;
  } cases[] = {
      {"opaque", with_alpha(255, 0, 0, 255), img::PixelLayout::rgb8},
      {"one pixel at 254, the last", with_alpha(255, 127, 95, 254), img::PixelLayout::rgba8},
      {"one pixel at 0, the first", with_alpha(255, 0, 0, 0), img::PixelLayout::rgba8},
      {"RGB", rgb, img::PixelLayout::rgb8},
  };
  for (const auto& c : cases) {
    const img::Image before = c.image;
    const img::Image after = img::without_opaque_alpha(c.image);
    EXPECT_EQ(after.layout, c.layout) << c.name;
    EXPECT_EQ(after.width, before.width) << c.name;
    // An unchanged layout means the pixels must be untouched too. Only the opaque case reaches the
    // else branch, where the result must equal the RGB photo that with_alpha started from.
    if (c.layout == before.layout)
      EXPECT_TRUE(after.pixels == before.pixels) << c.name;
    else
      EXPECT_TRUE(after.pixels == rgb.pixels) << c.name;
  }
}

TEST(OpaqueAlpha, VariantsAreThoseOfTheSamePixelsWithoutIt) {
  TemporaryFolder folder;
  const auto opaque = folder.path() / "opaque.png";
  const auto plain = folder.path() / "plain.png";
  write_bytes(opaque, *img::encode_png(with_alpha(255, 0, 0, 255)));
  write_bytes(plain, fixture_bytes("photo.png"));
  const auto decoded = detail::decode_original(read_bytes(opaque));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->layout, img::PixelLayout::rgb8);
  // Dropping the channel depends on its content: this RGBA fixture keeps its layout through the
  // same decoding step.
  EXPECT_EQ(detail::decode_original(fixture_bytes("rgba.png"))->layout, img::PixelLayout::rgba8);
  // All three limits lie below the photo's 12288 pixels, so sizes 1, 2 and 3 are scaled down and
  // the comparison covers resizing as well as encoding.
  const VariantLimits limits{.large = 6000, .medium = 3000, .small = 1000};
  for (const std::int32_t format : {1, 6}) {
    const auto made = create_variant_sets(
        std::vector<VariantRequest>{{opaque, "opaque", {4, 1, 2, 3}}, {plain, "plain", {4, 1, 2, 3}}},
        folder.path(), format, limits);
    ASSERT_EQ(made.size(), 2u);
    // File names do not depend on the format, so the second round writes over the first. Stopping
    // at a failed batch keeps files left from format 1 from being compared as if they were format
    // 6.
    for (const auto& batch : made) ASSERT_TRUE(batch) << batch.error();
    for (const std::int32_t size : {4, 1, 2, 3}) {
      const std::string name = variant_asset_file_name("opaque", size);
      EXPECT_EQ(read_bytes(folder.path() / name),
                read_bytes(folder.path() / variant_asset_file_name("plain", size)))
          << name << " in format " << format;
    }
  }
}

}  // namespace
}  // namespace quorvane::media
