/*
 * Takes images through decoding, cropping, resampling and encoding, and holds the results against
 * stored fixtures, libwebp's own encoder, libvips output and the same code run with other
 * settings. Most tests start from decode_fixture, so a broken decoder shows up in the resize and
 * encode tests as well. Where the result is deterministic the bytes must be equal; where a lossy
 * format or another library's filter is involved, a mean difference per sample is bounded.
 * Refusals are checked by their error text or by the lack of a result, and limits are tried at the
 * exact boundary and one below it.
 */
#include <avif/avif.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/format.hpp"
#include "imaging/transform.hpp"
#include "media_fixtures.hpp"
#include "support/large_blocks.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::imaging {
namespace {

using media::testing::fixture_bytes;
using media::testing::fixture_path;

// Bytes the allocator has handed out and not had back, in every arena and
// mapped block.
std::size_t bytes_in_use() {
  // The allocator may place a large buffer in a mapping of its own, which uordblks leaves out and
  // hblkhd counts. The sum is right wherever the buffer lands.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A decoded original's pixels and a read file are freed while the long encodes
// of their variants run: the memory must go back then, not when the vector is
// destroyed (an emptied vector keeps its capacity).
TEST(Buffers, FreeingGivesTheMemoryBack) {
  // 24 MiB, or 25165824 bytes, is large enough that its return stands out from small allocations.
  constexpr std::size_t size = std::size_t{24} << 20;
  const auto check = [&](auto buffer, const char* kind) {
    buffer.resize(size);
    const std::size_t held = bytes_in_use();
    free_buffer(buffer);
    EXPECT_EQ(buffer.capacity(), 0u) << kind;
    // The whole size must have gone back since the reading before the free, so nothing that
    // allocates and keeps memory may be put between the two readings.
    EXPECT_LE(bytes_in_use() + size, held) << kind;
    buffer.resize(8);  // still usable
    EXPECT_EQ(buffer.size(), 8u) << kind;
  };
  check(PixelBuffer{}, "pixels");
  check(std::vector<std::uint8_t>{}, "file bytes");
}

// A failed decode is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The caller then goes on with an empty image.
Image decode_fixture(const std::string& name) {
  auto image = decode_image(fixture_bytes(name));
  EXPECT_TRUE(image) << name << ": " << (image ? "" : image.error());
  return image ? *image : Image{};
}

TEST(Decode, EveryFixtureGivesItsImageOrItsError) {
  // With an error text given, the size and layout columns are ignored. The CMYK file is expected
  // as RGB, and lying.png must be refused for the size its header claims, 10 thousand million
  // pixels.
  const struct {
    const char* name;
    std::uint32_t width, height;
    PixelLayout layout;
    const char* error;  // a part of the error text, or null for success
  } cases[] = {
      {"rgb.png", 64, 48, PixelLayout::rgb8, nullptr},
      {"rgba.png", 64, 48, PixelLayout::rgba8, nullptr},
      {"grey.png", 40, 30, PixelLayout::grey8, nullptr},
      {"rgb16.png", 40, 30, PixelLayout::rgb16, nullptr},
      {"baseline.jpg", 64, 48, PixelLayout::rgb8, nullptr},
      {"progressive.jpg", 64, 48, PixelLayout::rgb8, nullptr},
      {"cmyk.jpg", 32, 24, PixelLayout::rgb8, nullptr},
      {"lossy.webp", 64, 48, PixelLayout::rgb8, nullptr},
      {"lossless.webp", 64, 48, PixelLayout::rgba8, nullptr},
      {"animated.gif", 0, 0, PixelLayout::rgb8, "The image format GIF is not supported"},
      {"image.svg", 0, 0, PixelLayout::rgb8, "The image format SVG is not supported"},
      {"truncated.png", 0, 0, PixelLayout::rgb8, "PNG file is truncated"},
      {"lying.png", 0, 0, PixelLayout::rgb8, "Image of 100000 × 100000 pixels exceeds the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_image(fixture_bytes(c.name));
    if (c.error) {
      ASSERT_FALSE(image);
      EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
      continue;
    }
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->layout, c.layout);
    // Rows are packed without padding: 64 × 48 in rgb8 is 192 bytes a row and 9216 bytes in all.
    // Code that indexes the pixels by width relies on this.
    EXPECT_EQ(image->pixels.size(), image->row_bytes() * image->height);
  }
}

TEST(Decode, UnknownAndDamagedBytes) {
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(decode_image(empty).error(), "The image format could not be determined");
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(decode_image(text).error(), "The image format could not be determined");
  // Twelve bytes are enough to recognise AVIF: a box length, the type ftyp and the brand avif. The
  // length says 28 bytes, more than are present, and the answer must still be the unsupported
  // format.
  const std::vector<std::uint8_t> avif{0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'};
  EXPECT_EQ(decode_image(avif).error(), "The image format AVIF is not supported");
  for (const char* name :
       {"baseline.jpg", "progressive.jpg", "lossy.webp", "lossless.webp", "rgb.png"}) {
    auto bytes = fixture_bytes(name);
    // Two thirds of the file keeps the signature, so the format is recognised and the refusal has
    // to come from the missing data. An image with its lower part left blank would be a wrong
    // answer here.
    bytes.resize(bytes.size() * 2 / 3);
    EXPECT_FALSE(decode_image(bytes)) << name << " truncated";
    // Twenty bytes still hold the signatures of these three formats, the longest being WebP's 12
    // bytes.
    bytes.resize(20);
    EXPECT_FALSE(decode_image(bytes)) << name << " header only";
  }
}

TEST(Decode, PixelLimitIsCheckedBeforeDecoding) {
  const auto bytes = fixture_bytes("rgb.png");
  // The limit is inclusive: 64 × 48 is 3072 pixels, which passes at 3072 and fails at 3071.
  EXPECT_TRUE(decode_image(bytes, {.max_pixels = 64 * 48}));
  const auto refused = decode_image(bytes, {.max_pixels = 64 * 48 - 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Image of 64 × 48 pixels exceeds the limit of 3071 pixels");
  EXPECT_FALSE(decode_image(fixture_bytes("baseline.jpg"), {.max_pixels = 100}));
  EXPECT_FALSE(decode_image(fixture_bytes("lossy.webp"), {.max_pixels = 100}));
}

// The memory the pixels would take is checked once the layout is known, before
// any is allocated: a small file cannot claim gigabytes.
TEST(Decode, MemoryBudgetIsCheckedBeforeDecoding) {
  const auto bytes = fixture_bytes("rgb.png");
  // Three bytes a pixel make 9216 bytes, and a budget of exactly that much is enough.
  EXPECT_TRUE(decode_image(bytes, {.max_bytes = 64 * 48 * 3}));
  const auto refused = decode_image(bytes, {.max_bytes = 64 * 48 * 3 - 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Image of 64 × 48 pixels needs 9216 bytes, more than the limit of 9215 bytes");
  for (const char* name : {"baseline.jpg", "lossy.webp", "rgba.png"})
    EXPECT_FALSE(decode_image(fixture_bytes(name), {.max_bytes = 100})) << name;
  // Pins the default budget at 512 MiB, or 536870912 bytes.
  EXPECT_EQ(default_max_bytes, 512u << 20);
}

// The pixel work uses the cores the process may run on, not the machine's.
TEST(Cores, UsableCoresFollowTheAffinity) {
  unsigned seen = 0;
  // An affinity set with process id 0 applies to the calling thread, so a helper thread is
  // narrowed to CPU 0 and the tests that follow keep their cores. The join comes before seen is
  // read, so there is no race on it.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // A failed ASSERT leaves just the lambda. In that case seen stays 0 and the check after the
    // join fails as well.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    seen = usable_cores();
  }).join();
  EXPECT_EQ(seen, 1u);
  EXPECT_GE(usable_cores(), 1u);
}

// A caller decoding many images hands back the last one's buffer: the pixels
// land in it, and are the same as in a fresh buffer.
TEST(Decode, PixelsGoIntoTheBufferHandedIn) {
  for (const char* name : {"baseline.jpg", "rgb.png", "lossy.webp", "rgba.png"}) {
    const Image fresh = decode_fixture(name);
    PixelBuffer storage;
    // Room to spare means the decoder has no need to reallocate, so a changed address can only
    // mean that it did not use this buffer.
    storage.reserve(fresh.pixels.size() + 4096);
    storage.resize(17, 0xAB);  // left-over content must not shift the rows
    // Taken after the last resize. Moving the buffer hands over its block, so the address stays
    // meaningful through the call.
    const std::uint8_t* place = storage.data();
    auto reused = decode_image(fixture_bytes(name), {}, std::move(storage));
    ASSERT_TRUE(reused) << name << ": " << reused.error();
    EXPECT_EQ(reused->pixels.data(), place) << name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers in full.
    EXPECT_TRUE(reused->pixels == fresh.pixels) << name;
  }
}

TEST(Decode, CmykJpegBecomesRgb) {
  const Image image = decode_fixture("cmyk.jpg");
  ASSERT_EQ(image.layout, PixelLayout::rgb8);
  // The middle of the 32 × 24 image is row 12, column 16: (12 × 32 + 16) × 3 is byte 1200. The
  // margin of 4 levels below leaves room for JPEG loss and the conversion from CMYK.
  const std::uint8_t* centre = image.pixels.data() + (12 * 32 + 16) * 3;
  EXPECT_NEAR(centre[0], 200, 4);
  EXPECT_NEAR(centre[1], 30, 4);
  EXPECT_NEAR(centre[2], 40, 4);
}

TEST(Decode, BaselineAndProgressiveAgree) {
  const Image baseline = decode_fixture("baseline.jpg");
  const Image progressive = decode_fixture("progressive.jpg");
  ASSERT_EQ(baseline.pixels.size(), progressive.pixels.size());
  // The bytes are promoted to int before the subtraction, so a negative difference does not wrap.
  // The equal sizes asserted above keep the index valid in both images.
  long total = 0;
  for (std::size_t i = 0; i < baseline.pixels.size(); ++i)
    total += std::abs(baseline.pixels[i] - progressive.pixels[i]);
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(baseline.pixels.size()), 2.0);
}

TEST(Decode, SixteenBitSamplesAreKeptAndNarrowedOnRequest) {
  const Image wide = decode_fixture("rgb16.png");
  ASSERT_EQ(wide.layout, PixelLayout::rgb16);
  std::uint16_t second_red;  // x = 1 was written as 1600
  // Pixel 1 starts at byte 6, after three samples of two bytes. PNG stores samples high byte first
  // while the image holds them in machine order: left unswapped on a little-endian machine, 1600
  // (0x0640) would read as 16390 (0x4006).
  std::memcpy(&second_red, wide.pixels.data() + 6, 2);
  EXPECT_EQ(second_red, 1600);
  const Image narrow = to_rgb8_or_rgba8(wide);
  EXPECT_EQ(narrow.layout, PixelLayout::rgb8);
  // Narrowing scales by 255/65535 and rounds to nearest: 408000 + 32767 is 440767, which divided
  // by 65535 gives 6. Index 3 is the red of the second pixel, and index 2 below is the blue of the
  // first.
  EXPECT_EQ(narrow.pixels[3], (1600 * 255 + 32767) / 65535);
  EXPECT_EQ(narrow.pixels[2], 0x80);
}

TEST(Decode, GreyBecomesRgbOnRequest) {
  const Image grey = decode_fixture("grey.png");
  // The resampler, the WebP encoders and the AVIF encoder refuse grey8, so this conversion has to
  // come before them. Each grey sample is repeated in the three colour channels.
  const Image rgb = to_rgb8_or_rgba8(grey);
  ASSERT_EQ(rgb.layout, PixelLayout::rgb8);
  for (std::size_t p = 0; p < grey.pixels.size(); ++p)
    for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(rgb.pixels[p * 3 + c], grey.pixels[p]);
}

TEST(Format, SignaturesAndExtensions) {
  EXPECT_EQ(detect_format(fixture_bytes("rgb.png")), ImageFormat::png);
  EXPECT_EQ(detect_format(fixture_bytes("baseline.jpg")), ImageFormat::jpeg);
  EXPECT_EQ(detect_format(fixture_bytes("lossy.webp")), ImageFormat::webp);
  EXPECT_EQ(detect_format(fixture_bytes("animated.gif")), ImageFormat::gif);
  EXPECT_EQ(detect_format(fixture_bytes("image.svg")), ImageFormat::svg);
  // Here the name alone decides, whatever its case, and just the part after the last dot counts:
  // a.png.txt is unknown, and so is png without a dot. GIF is known by its signature above but not
  // by its extension.
  const struct {
    const char* name;
    ImageFormat format;
  } cases[] = {{"a.png", ImageFormat::png},        {"a.APNG", ImageFormat::png},
               {"a.jpg", ImageFormat::jpeg},       {"a.JPEG", ImageFormat::jpeg},
               {"a.jfif", ImageFormat::jpeg},      {"a.WebP", ImageFormat::webp},
               {"a.gif", ImageFormat::unknown},    {"png", ImageFormat::unknown},
               {"a.png.txt", ImageFormat::unknown}};
  for (const auto& c : cases) EXPECT_EQ(format_from_extension(c.name), c.format) << c.name;
}

TEST(Dimensions, ReadFromHeadersByExtension) {
  // The reader reports what the header says and applies no pixel limit, so lying.png gives its
  // 100000 × 100000 here although decode_image refuses it.
  const struct {
    const char* name;
    Dimensions dimensions;
  } cases[] = {{"photo.png", {128, 96}},    {"progressive.jpg", {64, 48}},
               {"cmyk.jpg", {32, 24}},      {"lossy.webp", {64, 48}},
               {"lossless.webp", {64, 48}}, {"lying.png", {100000, 100000}}};
  for (const auto& c : cases) {
    const auto dimensions = read_dimensions(fixture_path(c.name));
    ASSERT_TRUE(dimensions) << c.name << ": " << dimensions.error();
    EXPECT_EQ(*dimensions, c.dimensions) << c.name;
  }
  EXPECT_EQ(read_dimensions(fixture_path("animated.gif")).error(),
            "Unsupported image extension: " + fixture_path("animated.gif").string());
  EXPECT_FALSE(read_dimensions(fixture_path("missing.png")));
  EXPECT_FALSE(read_dimensions(fixture_path("image.svg")));
}

TEST(Crop, InsideAndOutside) {
  const Image image = decode_fixture("rgba.png");
  const auto part = crop(image, 10, 5, 20, 7);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->width, 20u);
  EXPECT_EQ(part->height, 7u);
  // Row 0 of the part is row 5 of the source from column 10: (5 × 64 + 10) × 4 is byte 1320, and
  // 20 pixels are 80 bytes.
  EXPECT_EQ(0, std::memcmp(part->pixels.data(), image.pixels.data() + (5 * 64 + 10) * 4, 20 * 4));
  EXPECT_TRUE(crop(image, 0, 0, 64, 48));
  // One case for each way out: 60 + 5 is past the width of 64, row 48 is one past the last, a
  // width of zero is empty, and 1 + 64 overruns by one column.
  for (auto [x, y, w, h] :
       {std::array<std::uint32_t, 4>{60, 0, 5, 1}, {0, 48, 1, 1}, {0, 0, 0, 1}, {1, 1, 64, 1}})
    EXPECT_EQ(crop(image, x, y, w, h).error(), "Crop rectangle is outside the image");
}

// The mean distance per sample in levels of 0 to 255, with alpha counted like a colour where there
// is one. Differing sizes are reported as a failure, and the sum then stops at the shorter buffer.
double mean_absolute_difference(const Image& a, const Image& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  long total = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    total += std::abs(a.pixels[i] - b.pixels[i]);
  return static_cast<double>(total) / static_cast<double>(a.pixels.size());
}

TEST(Lanczos3, AgreesWithLibvipsReference) {
  const Image photo = decode_fixture("photo.png");
  const Image reference = decode_fixture("photo_lanczos3_48x36.png");
  const auto ours = resize_lanczos3(photo, 48, 36);
  ASSERT_TRUE(ours);
  // Below one level in 255 on average.
  EXPECT_LT(mean_absolute_difference(*ours, reference), 1.0);
}

// At a reduction by 5 to a 26 × 19 image, where the edges weigh heavily, both
// our forms lie about 2.9 levels from libvips; the block averaging must not
// take the result further from it, nor far from the plain filter.
TEST(Lanczos3, ReducingGapStaysCloseToPlainFilterAndLibvips) {
  const Image photo = decode_fixture("photo.png");
  // The libvips result is stored as a fixture, so the comparison does not need the library at test
  // time.
  const Image reference = decode_fixture("photo_lanczos3_26x19.png");
  const auto gap = resize_lanczos3(photo, 26, 19, {.reducing_gap = 2.0});
  const auto plain = resize_lanczos3(photo, 26, 19);
  ASSERT_TRUE(gap && plain);
  EXPECT_LE(mean_absolute_difference(*gap, reference), mean_absolute_difference(*plain, reference));
  EXPECT_LT(mean_absolute_difference(*gap, *plain), 3.0);
}

// The digests of the resampler's output as it was when it worked one float at
// a time: the vector code must give the same bytes, RGB and RGBA, with and
// without block averaging. A deliberate change of the filter changes these.
TEST(Lanczos3, VectorCodeGivesTheSameBytes) {
  const Image rgb = decode_fixture("photo.png");
  Image rgba{rgb.width, rgb.height, PixelLayout::rgba8, {}};
  rgba.pixels.resize(std::size_t{rgb.width} * rgb.height * 4);
  for (std::size_t i = 0; i < std::size_t{rgb.width} * rgb.height; ++i) {
    for (std::size_t c = 0; c < 3; ++c) rgba.pixels[i * 4 + c] = rgb.pixels[i * 3 + c];
    // The alpha steps by 7 modulo 256: pixel 36 has 252 and pixel 37 wraps to 3. As 7 is odd, 256
    // pixels in a row take on all 256 values, so opaque, translucent and invisible pixels are
    // mixed throughout.
    rgba.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i * 7 % 256);
  }
  struct Case {
    int channels;
    double gap;
    std::uint32_t width, height;
    std::uint64_t digest;
  };
  // At 47 × 35 and 300 × 220 the digests are the same with gap 0.0 and 2.0, so the gap changes
  // nothing there. At 13 × 9 they differ, which shows that block averaging takes part.
  const Case cases[] = {
      {3, 0.0, 47, 35, 0x2e7ed275c4ac8057ull},   {3, 0.0, 13, 9, 0xe4960a815899a302ull},
      {3, 0.0, 300, 220, 0x3ae689f0c00fde3bull}, {3, 2.0, 47, 35, 0x2e7ed275c4ac8057ull},
      {3, 2.0, 13, 9, 0xe5ece20efc7438a4ull},    {3, 2.0, 300, 220, 0x3ae689f0c00fde3bull},
      {4, 0.0, 47, 35, 0xd2e546e92a801b9dull},   {4, 0.0, 13, 9, 0x3dd10d3c665ce282ull},
      {4, 0.0, 300, 220, 0x5ca60836b142461dull}, {4, 2.0, 47, 35, 0xd2e546e92a801b9dull},
      {4, 2.0, 13, 9, 0x8d8e7388ce5d9885ull},    {4, 2.0, 300, 220, 0x5ca60836b142461dull}};
  for (const Case& c : cases) {
    const auto out = resize_lanczos3(c.channels == 4 ? rgba : rgb, c.width, c.height,
                                     {.threads = 1, .reducing_gap = c.gap});
    ASSERT_TRUE(out);
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
    // The multiplication wraps modulo 2^64 as the hash requires. It depends on the order of the
    // bytes, so swapped rows or channels change it as well.
    for (const std::uint8_t byte : out->pixels) digest = (digest ^ byte) * 1099511628211ull;
    EXPECT_EQ(digest, c.digest) << c.channels << " channels, gap " << c.gap << ", " << c.width
                                << " × " << c.height;
  }
}

TEST(Lanczos3, SameBytesForOneAndEightThreads) {
  const Image photo = decode_fixture("photo.png");
  // One size enlarges both sides, one reduces both, and one keeps the width of 128 and stretches
  // just the height.
  for (auto [width, height] :
       {std::pair<std::uint32_t, std::uint32_t>{300, 220}, {47, 35}, {128, 400}}) {
    const auto one = resize_lanczos3(photo, width, height, {.threads = 1});
    const auto eight = resize_lanczos3(photo, width, height, {.threads = 8});
    ASSERT_TRUE(one && eight);
    EXPECT_EQ(one->pixels, eight->pixels) << width << " x " << height;
  }
  const Image rgba = decode_fixture("rgba.png");
  EXPECT_EQ(resize_lanczos3(rgba, 200, 150, {.threads = 1})->pixels,
            resize_lanczos3(rgba, 200, 150, {.threads = 8})->pixels);
  // Enlarged first so that the step down is by 12, where the gap of 2.0 leaves room for block
  // averaging before the filter runs.
  const auto big = resize_lanczos3(photo, 1200, 900, {.threads = 8});
  ASSERT_TRUE(big);
  EXPECT_EQ(resize_lanczos3(*big, 100, 75, {.threads = 1, .reducing_gap = 2.0})->pixels,
            resize_lanczos3(*big, 100, 75, {.threads = 8, .reducing_gap = 2.0})->pixels);
}

// The rows handed on a few at a time are the rows of the whole image, for a
// copy, for block averaging alone, for Lanczos3 with and without it, on one
// thread and on several; every band starts on an even row and holds an even
// count but for the image's last row, so that each can be converted on its own.
TEST(Lanczos3, RowsHandedOnAreTheWholeImagesRows) {
  const Image photo = decode_fixture("photo.png");
  const auto big = resize_lanczos3(photo, 601, 451);
  ASSERT_TRUE(big);
  // The source is 601 × 451, so the first and sixth cases keep its size and the last one changes
  // the width alone. Both sides are odd, which leaves a single last row in several cases. An odd
  // rows_at_once is tried too.
  const struct {
    std::uint32_t width, height, rows_at_once;
    unsigned threads;
    double gap;
  } cases[] = {{601, 451, 16, 1, 2.0}, {300, 225, 16, 1, 2.0},  {150, 113, 6, 3, 2.0},
               {47, 35, 2, 8, 2.0},    {300, 225, 7, 4, 0.0},   {601, 451, 3, 1, 0.0},
               {1, 1, 16, 2, 2.0},     {120, 451, 16, 8, 2.0}};
  for (const auto& c : cases) {
    const ResampleOptions options{.threads = c.threads, .reducing_gap = c.gap};
    const auto whole = resize_lanczos3(*big, c.width, c.height, options);
    ASSERT_TRUE(whole);
    PixelBuffer handed(whole->pixels.size(), 0);
    // Counts deliveries per row. Comparing the pixels alone would miss a row handed over twice
    // with the same content.
    std::vector<std::uint32_t> seen(c.height, 0);
    std::mutex mutex;
    const auto rows = resize_lanczos3_rows(
        *big, c.width, c.height, options, c.rows_at_once,
        [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* pixels) -> Status {
          // With several threads the callback can be entered from more than one at a time, and
          // seen is shared between the calls.
          std::lock_guard lock(mutex);
          EXPECT_EQ(first % 2, 0u) << first;
          EXPECT_TRUE(count % 2 == 0 || first + count == c.height) << first << " " << count;
          // An odd request is rounded down to a whole number of row pairs, with one pair as the
          // least: 7 allows 6 rows and 3 allows 2.
          EXPECT_LE(count, std::max(2u, c.rows_at_once & ~1u));
          for (std::uint32_t row = first; row < first + count; ++row) ++seen[row];
          std::memcpy(handed.data() + std::size_t{first} * whole->row_bytes(), pixels,
                      std::size_t{count} * whole->row_bytes());
          return {};
        });
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(seen, std::vector<std::uint32_t>(c.height, 1)) << c.width << " x " << c.height;
    EXPECT_EQ(handed, whole->pixels) << c.width << " x " << c.height << ", " << c.threads;
  }
  // A failure returned by the callback has to end the resize and reach the caller with its text
  // unchanged, even with a second thread at work.
  const auto refused = resize_lanczos3_rows(
      *big, 100, 75, {.threads = 2}, 16,
      [](std::uint32_t, std::uint32_t, const std::uint8_t*) -> Status { return fail("full"); });
  EXPECT_EQ(refused.error(), "full");
  EXPECT_FALSE(resize_lanczos3_rows(decode_fixture("grey.png"), 4, 4, {}, 16,
                                    [](auto, auto, auto) -> Status { return {}; }));
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
  // Left half transparent red, right half opaque blue.
  Image image{40, 20, PixelLayout::rgba8, {}};
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      image.pixels.insert(image.pixels.end(),
                          x < 20 ? std::initializer_list<std::uint8_t>{255, 0, 0, 0}
                                 : std::initializer_list<std::uint8_t>{0, 0, 255, 255});
  // Both routes must weight colour by alpha. Otherwise the output pixels at the boundary would
  // take in red from the invisible half and show it as a fringe beside the blue.
  for (const double gap : {0.0, 1.0}) {
    const auto small = resize_lanczos3(image, 13, 7, {.reducing_gap = gap});
    ASSERT_TRUE(small);
    for (std::size_t i = 0; i < small->pixels.size(); i += 4) {
      if (small->pixels[i + 3] < 8) continue;  // colour of nearly transparent pixels is noise
      EXPECT_LE(small->pixels[i], 2) << "red fringe at pixel " << i / 4;
    }
  }
}

TEST(Lanczos3, ConstantImageStaysConstantAndSizesAreChecked) {
  // A flat image shows whether the filter weights add up to one, including at the edges, where
  // part of the kernel falls outside the image. Weights that summed to less would darken the 77
  // there.
  Image flat{30, 30, PixelLayout::rgb8, PixelBuffer(30 * 30 * 3, 77)};
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{7, 9}, {1, 1}, {90, 31}}) {
    const auto out = resize_lanczos3(flat, w, h);
    ASSERT_TRUE(out);
    for (auto v : out->pixels) ASSERT_EQ(v, 77);
  }
  // A side of zero is an error here and is not raised to one pixel as fit_within does.
  EXPECT_FALSE(resize_lanczos3(flat, 0, 5));
  Image grey{4, 4, PixelLayout::grey8, PixelBuffer(16, 1)};
  EXPECT_FALSE(resize_lanczos3(grey, 2, 2));
}

TEST(FitWithin, RoundsAndKeepsAtLeastOnePixel) {
  // The smaller ratio decides: 848/3000 is below 1131/4000, and 4000 × 848/3000 is 1130.67, which
  // rounds to 1131. In the last case 50/100 gives 50 × 5.
  EXPECT_EQ(fit_within(4000, 3000, 1131, 848), (Dimensions{1131, 848}));
  EXPECT_EQ(fit_within(4000, 3000, 0, 0), (Dimensions{1, 1}));
  EXPECT_EQ(fit_within(100, 10, 50, 50), (Dimensions{50, 5}));
}

// The pixels with their colour zeroed where alpha is 0: lossless WebP may
// change the colour of invisible pixels.
std::vector<std::uint8_t> visible_pixels(const Image& image) {
  std::vector<std::uint8_t> pixels(image.pixels.begin(), image.pixels.end());
  if (image.layout != PixelLayout::rgba8) return pixels;
  // The alpha bytes themselves are kept, so a comparison still notices a change in transparency.
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i + 3] == 0) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
  return pixels;
}

// The encoder writes straight into the answer: the bytes must be those of
// libwebp's own one-call encoder, which collects them in its memory writer
// and runs on one thread. A second thread changes nothing either, so that the
// pipeline may give it or not as cores are free.
TEST(Encode, WebpBytesMatchTheLibraryEncoderOnOneThreadOrTwo) {
  for (const char* name : {"rgb.png", "rgba.png", "photo.png"})
    for (const WebpThreads threads : {WebpThreads::one, WebpThreads::two}) {
      const Image image = decode_fixture(name);
      const auto ours = encode_webp(image, 80, threads);
      ASSERT_TRUE(ours) << name;
      std::uint8_t* bytes = nullptr;
      const int stride = static_cast<int>(image.row_bytes());
      const auto width = static_cast<int>(image.width);
      const auto height = static_cast<int>(image.height);
      const std::size_t size =
          image.layout == PixelLayout::rgba8
              ? WebPEncodeRGBA(image.pixels.data(), width, height, stride, 80, &bytes)
              : WebPEncodeRGB(image.pixels.data(), width, height, stride, 80, &bytes);
      // libwebp allocated the bytes, so WebPFree must release them. Ownership is taken before the
      // assertion, which may leave the test early.
      const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(bytes, &WebPFree);
      // The one-call encoder reports failure as a size of 0.
      ASSERT_GT(size, 0u) << name;
      EXPECT_EQ(*ours, std::vector<std::uint8_t>(bytes, bytes + size)) << name;
    }
}

// A picture converted band by band into planes of our own encodes to the
// bytes of libwebp's one-call encoder, which converts the whole image into
// planes of its own: odd and even sides, a single row or column, a band per
// row pair, and bands converted out of order.
TEST(Encode, WebpPictureFromBandsMatchesTheLibraryEncoder) {
  // A band of 0 stands for the height that webp_conversion_rows picks for the width. The reversed
  // cases feed the last band first.
  const struct {
    std::uint32_t width, height, band;
    bool reversed;
  } cases[] = {{1, 1, 2, false},    {2, 1, 2, false},   {1, 7, 2, true},   {3, 3, 2, false},
               {17, 9, 4, true},    {64, 33, 8, false}, {250, 101, 16, true},
               {4001, 21, 0, false}, {333, 250, 0, true}};
  // A fixed seed gives the same pictures on each run. It runs on from case to case, so adding a
  // case in the middle changes the content of those after it.
  std::uint32_t seed = 7;
  for (const auto& c : cases) {
    Image image{c.width, c.height, PixelLayout::rgb8, {}};
    image.pixels.resize(image.row_bytes() * c.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Smooth gradients with grain, so that the chroma averaging matters.
      image.pixels[i] = static_cast<std::uint8_t>((i * 37 / 11 + (seed >> 28)) % 256);
    }
    // Lossy WebP keeps one chroma row for two pixel rows, so a band has to cover whole pairs. Only
    // the last band of an odd height may end on a single row: 9 rows in bands of 4 start at 0, 4
    // and 8, and the last holds one.
    const std::uint32_t band = c.band ? c.band : webp_conversion_rows(c.width);
    auto picture = start_webp_picture(c.width, c.height);
    ASSERT_TRUE(picture);
    std::vector<std::uint32_t> firsts;
    for (std::uint32_t row = 0; row < c.height; row += band) firsts.push_back(row);
    if (c.reversed) std::ranges::reverse(firsts);
    for (const std::uint32_t first : firsts)
      ASSERT_TRUE(picture->convert_rows(first, std::min(band, c.height - first),
                                        image.pixels.data() + first * image.row_bytes(),
                                        image.row_bytes()));
    // The picture filled by bands is encoded with two threads and the imported one with the
    // default, and both must equal the library's bytes.
    const auto ours = encode_webp(*picture, 80, WebpThreads::two);
    auto imported = import_webp_picture(image);
    ASSERT_TRUE(ours && imported);
    std::uint8_t* bytes = nullptr;
    const std::size_t size =
        WebPEncodeRGB(image.pixels.data(), static_cast<int>(c.width), static_cast<int>(c.height),
                      static_cast<int>(image.row_bytes()), 80, &bytes);
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(bytes, &WebPFree);
    ASSERT_GT(size, 0u);
    const std::vector<std::uint8_t> library(bytes, bytes + size);
    EXPECT_EQ(*ours, library) << c.width << " x " << c.height << ", bands of " << band;
    EXPECT_EQ(*encode_webp(*imported, 80), library) << c.width << " x " << c.height;
  }
  auto picture = start_webp_picture(8, 8);
  ASSERT_TRUE(picture);
  // Eight rows of 24 bytes, enough for the rows that the calls below ask for, so the refusals
  // concern the position and not the buffer.
  const PixelBuffer rows(8 * 3 * 8, 40);
  EXPECT_FALSE(picture->convert_rows(1, 2, rows.data(), 24));  // not on a row pair
  EXPECT_FALSE(picture->convert_rows(0, 3, rows.data(), 24));  // ends inside one
  EXPECT_FALSE(picture->convert_rows(6, 4, rows.data(), 24));  // beyond the picture
  // WebP allows at most 16383 pixels a side, so 16384 is the first width to be refused, and that
  // happens before any rows are given.
  EXPECT_EQ(start_webp_picture(16384, 1).error(), "WebP encoder creation failed: Bad dimension");
}

TEST(Encode, RoundTripsAndRefusals) {
  const Image rgb = decode_fixture("rgb.png");
  const Image rgba = decode_fixture("rgba.png");
  for (const Image* image : {&rgb, &rgba}) {
    const auto webp = encode_webp(*image, 80);
    ASSERT_TRUE(webp);
    // Lossy WebP is checked for its layout alone: the alpha channel must survive for rgba.png and
    // must not appear for rgb.png.
    EXPECT_EQ(decode_image(*webp)->layout, image->layout);
    const auto lossless = encode_webp_lossless(*image);
    ASSERT_TRUE(lossless);
    EXPECT_EQ(visible_pixels(*decode_image(*lossless)), visible_pixels(*image));
    const auto png = encode_png(*image);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_image(*png)->pixels, image->pixels);
    const auto jpeg = encode_jpeg(*image, 500);  // quality clamped to 100
    ASSERT_TRUE(jpeg);
    // JPEG has no alpha, so the results for both fixtures are measured against the three-channel
    // one, which also keeps the buffer sizes equal.
    EXPECT_LT(mean_absolute_difference(*decode_image(*jpeg), to_rgb8_or_rgba8(rgb)), 3.0);
    const auto avif = encode_avif(*image, {.speed = 9});
    ASSERT_TRUE(avif) << avif.error();
    // decode_image does not support AVIF, so the check stops at the signature.
    EXPECT_EQ(detect_format(*avif), ImageFormat::avif);
  }
  const Image grey = decode_fixture("grey.png");
  // The WebP encoders take just the two 8-bit colour layouts, while JPEG accepts grey and PNG
  // keeps 16-bit samples. Other callers have to convert with to_rgb8_or_rgba8 first.
  EXPECT_EQ(encode_webp(grey, 80).error(), "WebP encoder creation failed: Unimplemented");
  EXPECT_EQ(encode_webp_lossless(decode_fixture("rgb16.png")).error(),
            "WebP encoder creation failed: Unimplemented");
  EXPECT_TRUE(encode_jpeg(grey, 0));
  EXPECT_EQ(decode_image(*encode_png(decode_fixture("rgb16.png")))->layout, PixelLayout::rgb16);
  Image too_wide{16384, 1, PixelLayout::rgb8, PixelBuffer(16384 * 3, 9)};
  EXPECT_EQ(encode_webp(too_wide, 80).error(), "WebP encoder creation failed: Bad dimension");
  EXPECT_FALSE(encode_avif(grey));
}

TEST(Encode, AvifQualityMapsToQuantizers) {
  // The scale runs backwards, from 63 at quality 0 to 0 at quality 100, rounded to nearest:
  // quality 80 gives 20 × 63/100 = 12.6, so 13, and 50 gives 31.5, so 32. Values outside 0 to 100
  // are clamped first.
  const struct {
    int quality, quantizer;
  } cases[] = {{80, 13}, {100, 0}, {0, 63}, {50, 32}, {-5, 63}, {120, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(avif_quantizer_for_quality(c.quality), c.quantizer) << c.quality;
}

// Untagged AVIF leaves browsers to guess the colours; ours say sRGB, in both
// layouts.
TEST(Encode, AvifIsTaggedSrgb) {
  for (const char* name : {"rgb.png", "rgba.png"}) {
    const auto avif = encode_avif(decode_fixture(name), {.speed = 9});
    ASSERT_TRUE(avif) << avif.error();
    std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                                 avifDecoderDestroy);
    // The decoder reads from this memory without copying it, so avif must outlive the decoder. It
    // does, as it is declared first and therefore destroyed last.
    ASSERT_EQ(avifDecoderSetIOMemory(decoder.get(), avif->data(), avif->size()), AVIF_RESULT_OK);
    // Parsing reads the container's headers, which is enough for the colour tags, so no pixels are
    // decoded.
    ASSERT_EQ(avifDecoderParse(decoder.get()), AVIF_RESULT_OK) << name;
    // sRGB is named by the BT.709 primaries together with the sRGB transfer curve. The BT.601
    // matrix says how the RGB samples were turned into luma and chroma, so it must agree with the
    // conversion in the encoder or the colours shift.
    EXPECT_EQ(decoder->image->colorPrimaries, AVIF_COLOR_PRIMARIES_BT709) << name;
    EXPECT_EQ(decoder->image->transferCharacteristics, AVIF_TRANSFER_CHARACTERISTICS_SRGB) << name;
    EXPECT_EQ(decoder->image->matrixCoefficients, AVIF_MATRIX_COEFFICIENTS_BT601) << name;
  }
}

}  // namespace
}  // namespace quorvane::imaging
