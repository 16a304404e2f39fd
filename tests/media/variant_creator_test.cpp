#include "media/variant_creator.hpp"

#include <avif/avif.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/format.hpp"
#include "media/asset_names.hpp"
#include "media_fixtures.hpp"

namespace quorvane::media {
namespace {

namespace img = quorvane::imaging;
using testing::fixture_bytes;
using testing::fixture_path;
using testing::read_bytes;
using testing::TemporaryFolder;
using testing::write_bytes;

constexpr VariantLimits defaults{};
constexpr const char* hash = "0123456789abcdef";

img::Image gradient(std::uint32_t width, std::uint32_t height) {
  img::Image image{width, height, img::PixelLayout::rgb8, {}};
  image.pixels.resize(image.row_bytes() * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x / 16), p[1] = static_cast<std::uint8_t>(y / 12),
      p[2] = 128;
    }
  return image;
}

// The size of an encoded WebP or AVIF file, read by the format's own library.
img::Dimensions file_dimensions(const std::vector<std::uint8_t>& bytes) {
  if (img::detect_format(bytes) != img::ImageFormat::avif) return *img::read_dimensions(bytes);
  std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                               avifDecoderDestroy);
  if (avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()) != AVIF_RESULT_OK ||
      avifDecoderParse(decoder.get()) != AVIF_RESULT_OK)
    return {};
  return {decoder->image->width, decoder->image->height};
}

class VariantCreation : public ::testing::Test {
 protected:
  std::filesystem::path source(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = folder_.path() / name;
    write_bytes(path, bytes);
    return path;
  }
  std::filesystem::path variants() {
    const auto path = folder_.path() / "variants";
    std::filesystem::create_directories(path);
    return path;
  }
  bool empty_variants() { return std::filesystem::is_empty(variants()); }
  img::Image decoded(const std::string& file_name) {
    return *img::decode_image(read_bytes(variants() / file_name));
  }

  TemporaryFolder folder_;
};

TEST_F(VariantCreation, LargePhotoIsFittedWithLanczos3) {
  const auto path = source("big.png", *img::encode_png(gradient(4000, 3000)));
  const auto created = create_image_variant(path, variants(), hash, 1, 1, defaults);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->width, 1131u);
  EXPECT_EQ(created->size, 1u);
  EXPECT_EQ(created->format, 1);
  EXPECT_EQ(created->file_size,
            std::filesystem::file_size(variants() / "0123456789abcdef_large.webp"));
  const img::Image image = decoded("0123456789abcdef_large.webp");
  EXPECT_EQ(image.width, 1131u);
  EXPECT_EQ(image.height, 848u);
}

TEST_F(VariantCreation, SmallImageIsNeverEnlarged) {
  const auto path = source("small.png", *img::encode_png(gradient(300, 200)));
  for (std::int32_t size : {1, 2, 4}) {
    const auto created = create_image_variant(path, variants(), hash, size, 1, defaults);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->width, 300u);
  }
  EXPECT_EQ(decoded("0123456789abcdef_large.webp").width, 300u);
  // Area 60000 is below the small limit too.
  EXPECT_EQ(create_image_variant(path, variants(), hash, 3, 1, defaults)->width, 300u);
}

TEST_F(VariantCreation, EncodingFollowsTheFormatCodeNameStaysWebp) {
  const auto path = fixture_path("photo.png");  // 128 × 96 = 12288
  const VariantLimits limits{.large = 6000, .medium = 3000, .small = 1000};
  const struct {
    std::int32_t size, format;
    const char* file;
    img::ImageFormat holds;
    std::uint32_t width;
  } cases[] = {
      {4, 1, "0123456789abcdef_original.webp", img::ImageFormat::webp, 128},
      {1, 1, "0123456789abcdef_large.webp", img::ImageFormat::webp, 89},
      {2, 3, "0123456789abcdef_medium.webp", img::ImageFormat::jpeg, 63},
      {3, 6, "0123456789abcdef_small.webp", img::ImageFormat::avif, 36},
      {4, 9, "0123456789abcdef_original.webp", img::ImageFormat::webp, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto created = create_image_variant(path, variants(), hash, c.size, c.format, limits);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->format, c.format);
    EXPECT_EQ(created->width, c.width);
    EXPECT_EQ(img::detect_format(read_bytes(variants() / c.file)), c.holds);
  }
  EXPECT_EQ(decoded("0123456789abcdef_original.webp").width, 128u);
}

TEST_F(VariantCreation, GreyAndSixteenBitOriginalsAreConvertedForWebp) {
  for (const char* name : {"grey.png", "rgb16.png"}) {
    SCOPED_TRACE(name);
    const auto created = create_image_variant(fixture_path(name), variants(), hash, 4, 1, defaults);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(decoded("0123456789abcdef_original.webp").layout, img::PixelLayout::rgb8);
  }
}

TEST_F(VariantCreation, UndecodableOriginalsFailAndWriteNothing) {
  const struct {
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {fixture_path("animated.gif"), "The image format GIF is not supported"},
      {fixture_path("image.svg"), "The image format SVG is not supported"},
      {source("fake.png", {0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0}),
       "The image format AVIF is not supported"},
      {source("gif-named.png", fixture_bytes("animated.gif")),
       "The image format GIF is not supported"},
      {fixture_path("truncated.png"), "PNG file is truncated"},
      {fixture_path("lying.png"), "exceeds the limit"},
      {folder_.path() / "missing.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto created = create_image_variant(c.path, variants(), hash, 4, 1, defaults);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find(c.error), std::string::npos) << created.error();
    EXPECT_TRUE(empty_variants());
  }
}

TEST_F(VariantCreation, ContentDecidesNotTheName) {
  const auto path = source("really-a-png.jpg", fixture_bytes("rgb.png"));
  EXPECT_TRUE(create_image_variant(path, variants(), hash, 4, 1, defaults));
}

TEST_F(VariantCreation, LimitZeroGivesOnePixel) {
  const auto created = create_image_variant(fixture_path("photo.png"), variants(), hash, 3, 1,
                                            {.large = 0, .medium = 0, .small = 0});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->width, 0u);
  const img::Image image = decoded("0123456789abcdef_small.webp");
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 1u);
}

TEST_F(VariantCreation, WriteFailureIsReported) {
  const auto created = create_image_variant(fixture_path("rgb.png"), folder_.path() / "no-folder",
                                            hash, 4, 1, defaults);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("Failed to write"), std::string::npos);
}

// One rule for WebP and AVIF: a variant wider than 16383 pixels is fitted into
// that, and its answer (the row) holds the width of the file it names.
TEST_F(VariantCreation, VeryWideImagesAreFittedToOneLimitAndAnswerTheFilesWidth) {
  const auto path = source("wide.png", *img::encode_png(gradient(16500, 4)));
  const struct {
    std::int32_t format;
    const char* name;
  } cases[] = {{1, "webp"}, {6, "avif"}};
  for (const auto& c : cases) {
    const auto created = create_image_variant(path, variants(), hash, 4, c.format, defaults);
    ASSERT_TRUE(created) << c.name << ": " << created.error();
    EXPECT_EQ(created->width, 16383u) << c.name;
    const auto file = read_bytes(variants() / "0123456789abcdef_original.webp");
    const auto size = file_dimensions(file);
    EXPECT_EQ(size.width, created->width) << c.name;
    EXPECT_EQ(size.height, 4u) << c.name;
  }
}

// A 16000 × 16000 PNG of little content would take a gigabyte decoded and
// more to encode: above the decode budget the original is kept as it is, as
// GIF and SVG originals are, and nothing is decoded.
TEST_F(VariantCreation, AnOriginalAboveTheDecodeBudgetGetsNoVariants) {
  auto bytes = *img::encode_png(gradient(16000, 1));
  // The header claims 16000 rows; only the header is read.
  bytes[20] = 0, bytes[21] = 0, bytes[22] = 0x3E, bytes[23] = 0x80;
  const auto path = source("huge.png", bytes);
  const auto batch = create_image_variants(path, variants(), hash, {4, 1, 2, 3}, 1, defaults);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_TRUE(batch->kept_as_original);
  EXPECT_EQ(batch->kept_reason, "is too large for size variants (16000 × 16000 pixels)");
  EXPECT_TRUE(batch->variants.empty());
  EXPECT_TRUE(empty_variants());
}

TEST_F(VariantCreation, BatchDecodesOnceAndAnswersEachSize) {
  const VariantLimits limits{.large = 6000, .medium = 3000, .small = 1000};
  const auto batch =
      create_image_variants(fixture_path("photo.png"), variants(), hash, {4, 1, 2, 3}, 1, limits);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_FALSE(batch->kept_as_original);
  ASSERT_EQ(batch->variants.size(), 4u);
  const std::uint32_t widths[] = {128, 89, 63, 36};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(batch->variants[i]) << batch->variants[i].error();
    EXPECT_EQ(batch->variants[i]->width, widths[i]);
  }
  // The same bytes as one call at a time.
  const auto single =
      create_image_variant(fixture_path("photo.png"), folder_.path(), hash, 2, 1, limits);
  ASSERT_TRUE(single);
  EXPECT_EQ(read_bytes(folder_.path() / "0123456789abcdef_medium.webp"),
            read_bytes(variants() / "0123456789abcdef_medium.webp"));
}

TEST_F(VariantCreation, BatchKeepsGifSvgAndAvifOriginals) {
  for (const char* name : {"animated.gif", "image.svg"}) {
    ::testing::internal::CaptureStdout();
    const auto batch =
        create_image_variants(fixture_path(name), variants(), hash, {4, 1}, 1, defaults);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_TRUE(batch->kept_as_original);
    EXPECT_TRUE(batch->variants.empty());
    EXPECT_NE(log.find("no size variants"), std::string::npos) << log;
    EXPECT_TRUE(empty_variants());
  }
  EXPECT_FALSE(
      create_image_variants(fixture_path("truncated.png"), variants(), hash, {4}, 1, defaults));
}

// Encoders come from the cores the process may run on, so that `taskset` and
// container limits are honoured; AVIF brings threads of its own.
TEST(VariantEncoders, FollowTheAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  for (std::size_t count = 1; count <= cores.size(); ++count) {
    unsigned webp = 0, avif = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cores[i], &some);
      ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
      webp = variant_encoder_count(target_format::webp);
      avif = variant_encoder_count(target_format::avif);
    }).join();
    EXPECT_EQ(webp, count);
    EXPECT_EQ(avif, count);
  }
  EXPECT_EQ(variant_encoder_count(target_format::webp), static_cast<unsigned>(CPU_COUNT(&allowed)));
  EXPECT_LE(variant_encoder_count(target_format::avif), 4u);
}

int first_allowed_core() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ::sched_getaffinity(0, sizeof allowed, &allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  return 0;
}

class VariantSets : public VariantCreation {
 protected:
  VariantRequest request(const std::string& fixture, const std::string& name,
                         std::vector<std::int32_t> sizes = {4, 1, 2, 3}) {
    return {source(fixture, fixture_bytes(fixture)), name, std::move(sizes)};
  }
  static constexpr VariantLimits limits{.large = 6000, .medium = 3000, .small = 1000};
};

// Several originals share the encoders: every answer and every byte is what
// one original at a time gives, in the order asked, on any number of cores.
TEST_F(VariantSets, ManyOriginalsGiveWhatEachGivesAlone) {
  const char* fixtures[] = {"photo.png",  "baseline.jpg", "rgba.png",  "grey.png",
                            "lossy.webp", "photo.png",    "rgb16.png", "animated.gif"};
  std::vector<VariantRequest> requests;
  for (std::size_t i = 0; i < std::size(fixtures); ++i)
    requests.push_back(request(fixtures[i], "image" + std::to_string(i)));
  TemporaryFolder alone;
  for (const unsigned cores : {1u, 0u}) {  // one core, then all
    std::filesystem::remove_all(variants());
    std::vector<Result<VariantBatch>> batches;
    std::thread([&] {
      if (cores == 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first_allowed_core(), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
      }
      batches = create_variant_sets(requests, variants(), target_format::webp, limits);
    }).join();
    ASSERT_EQ(batches.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto single =
          create_image_variants(requests[i].original, alone.path(), requests[i].name_base,
                                requests[i].size_codes, target_format::webp, limits);
      ASSERT_TRUE(single && batches[i]) << fixtures[i];
      EXPECT_EQ(batches[i]->kept_as_original, single->kept_as_original) << fixtures[i];
      ASSERT_EQ(batches[i]->variants.size(), single->variants.size()) << fixtures[i];
      for (std::size_t v = 0; v < single->variants.size(); ++v) {
        ASSERT_TRUE(batches[i]->variants[v]) << batches[i]->variants[v].error();
        EXPECT_EQ(batches[i]->variants[v]->width, single->variants[v]->width);
        const auto name = variant_asset_file_name(requests[i].name_base, requests[i].size_codes[v]);
        EXPECT_EQ(read_bytes(variants() / name), read_bytes(alone.path() / name)) << name;
      }
    }
    EXPECT_TRUE(batches.back()->kept_as_original);
  }
}

void run_on_one_core(const std::function<void()>& body) {
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_allowed_core(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    body();
  }).join();
}

// What a step waits behind: decodes first, as each frees a full-size variant,
// then the full-size variants, then the others.
int precedence(const StepSpan& waited) {
  if (waited.size_code == 0) return 0;
  return waited.size_code == 4 ? 1 : 2;
}

// On one core the timeline is the schedule itself: each original decoded
// once, each variant encoded and written once and resized only when scaled,
// no step on more threads than the one core, and whatever was waiting with a
// higher precedence when a step started had started before it.
TEST_F(VariantSets, OneCoreTimelineShowsEveryStepInPrecedence) {
  std::vector<VariantRequest> requests;
  // Above every limit, so that each smaller variant is resized.
  for (const char* name : {"first", "second", "third"})
    requests.push_back(request("photo.png", name));
  VariantTimeline timeline;
  run_on_one_core([&] {
    const auto batches =
        create_variant_sets(requests, variants(), target_format::webp, limits, &timeline);
    for (const auto& batch : batches) ASSERT_TRUE(batch) << batch.error();
  });
  const auto spans = timeline.spans();
  std::map<std::tuple<std::size_t, std::int32_t, VariantStep>, int> counts;
  for (const auto& span : spans) {
    ++counts[{span.request, span.size_code, span.step}];
    EXPECT_EQ(span.threads, 1u);
    EXPECT_LE(span.start, span.end);
  }
  for (std::size_t request = 0; request < requests.size(); ++request) {
    EXPECT_EQ((counts[{request, 0, VariantStep::decode}]), 1) << request;
    for (const std::int32_t size : {4, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "original " << request << " size " << size);
      EXPECT_EQ((counts[{request, size, VariantStep::queued}]), 1);
      EXPECT_EQ((counts[{request, size, VariantStep::resize}]), size == 4 ? 0 : 1);
      EXPECT_EQ((counts[{request, size, VariantStep::encode}]), 1);
      EXPECT_EQ((counts[{request, size, VariantStep::write}]), 1);
    }
  }
  // A wait spans from being queued to being started.
  for (const auto& first : spans)
    for (const auto& later : spans) {
      if (first.step != VariantStep::queued || later.step != VariantStep::queued) continue;
      if (precedence(first) >= precedence(later) || first.start >= later.end) continue;
      EXPECT_LE(first.end, later.end)
          << "original " << first.request << " size " << first.size_code
          << " waited behind original " << later.request << " size " << later.size_code;
    }
}

// The pixels a batch holds stay within its budget on one core and on all,
// unless one original alone needs more (it is still made, alone); the bytes
// do not depend on the budget. Without a budget several originals are held.
TEST_F(VariantSets, PixelsHeldStayWithinTheBudgetOnAnyNumberOfCores) {
  std::vector<VariantRequest> requests;
  for (const char* name : {"first", "second", "third", "fourth", "fifth"})
    requests.push_back(request("photo.png", name));
  VariantTimeline alone;
  ASSERT_TRUE(
      create_variant_sets({&requests[0], 1}, variants(), target_format::webp, limits, &alone)[0]);
  const std::uint64_t one = alone.most_held_pixels();
  ASSERT_GT(one, 0u);
  std::map<std::string, std::vector<std::uint8_t>> expected;
  for (const auto& entry : std::filesystem::directory_iterator(variants()))
    expected[entry.path().filename().string()] = read_bytes(entry.path());
  const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  for (const unsigned cores : {1u, 0u})
    for (const std::uint64_t budget : {std::uint64_t{1}, one * 5 / 2, unlimited}) {
      SCOPED_TRACE(::testing::Message() << "cores " << cores << " budget " << budget);
      std::filesystem::remove_all(variants());
      VariantTimeline timeline;
      const auto make = [&] {
        const auto batches = create_variant_sets(requests, variants(), target_format::webp, limits,
                                                 &timeline, budget);
        for (const auto& batch : batches) ASSERT_TRUE(batch) << batch.error();
      };
      if (cores == 1)
        run_on_one_core(make);
      else
        make();
      EXPECT_LE(timeline.most_held_pixels(), std::max(budget, one));
      if (budget == unlimited) EXPECT_GT(timeline.most_held_pixels(), one);
      for (const auto& [name, bytes] : expected)
        EXPECT_EQ(read_bytes(variants() / name), bytes) << name;
      for (const VariantRequest& asked : requests)
        for (const std::int32_t size : asked.size_codes)
          EXPECT_EQ(read_bytes(variants() / variant_asset_file_name(asked.name_base, size)),
                    read_bytes(variants() / variant_asset_file_name("first", size)));
    }
}

// The default budget grows with the cores, within bounds: for WebP with the
// encoders a batch keeps busy, for AVIF with the room its larger encoders take.
TEST(VariantBudget, FollowsTheCoresWithinItsBounds) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  std::uint64_t webp_on_one = 0;
  std::uint64_t avif_on_one = 0;
  run_on_one_core([&] {
    webp_on_one = variant_pixel_budget(target_format::webp);
    avif_on_one = variant_pixel_budget(target_format::avif);
  });
  EXPECT_EQ(webp_on_one, 128 * mib);
  EXPECT_EQ(avif_on_one, 128 * mib);
  const std::uint64_t webp = variant_pixel_budget(target_format::webp);
  const unsigned encoders = variant_encoder_count(target_format::webp);
  const unsigned beyond_four = std::max(encoders, 4u) - 4;
  if (encoders == 1)
    EXPECT_EQ(webp, 128 * mib);
  else if (encoders <= 4)
    EXPECT_EQ(webp, 208 * mib);
  else
    EXPECT_EQ(webp, std::min(128 * mib + beyond_four * 8 * mib, 192 * mib));
  EXPECT_EQ(variant_pixel_budget(target_format::avif),
            std::min(128 * mib + beyond_four * 128 * mib, 640 * mib));
}

bool overlap(const StepSpan& a, const StepSpan& b) {
  return a.start < b.end && b.start < a.end;
}

// An AVIF encoder's own memory counts against the budget while it encodes.
// With no room beside any (a budget of one byte) the encodes run one at a
// time; with room for the smaller variants' encoders together but not for the
// full-size one's beside them, the full-size encode runs alone. Whatever the
// budget, no encoder starts before every variant has converted its input (so
// none ends before the last resize), so that the original's pixels are freed
// first, also on one core where the variants are converted one after another. The files do not
// depend on either.
TEST_F(VariantSets, AvifEncodesRunTogetherOnlyWithinTheBudget) {
  const auto path = source("wide.png", *img::encode_png(gradient(800, 600)));
  const VariantRequest asked{path, "wide", {4, 2, 3}};
  const std::uint64_t full_size = img::avif_encoder_bytes(800, 600, false);
  enum class Room { none, for_smaller, any_on_one_core };
  std::map<std::string, std::vector<std::uint8_t>> first;
  for (const Room room : {Room::none, Room::for_smaller, Room::any_on_one_core}) {
    std::uint64_t budget = room == Room::none ? 1 : std::numeric_limits<std::uint64_t>::max();
    if (room == Room::for_smaller) {
      std::uint64_t smaller = 0;
      for (const auto& [name, bytes] : first)
        if (name != variant_asset_file_name("wide", 4)) {
          const auto size = file_dimensions(bytes);
          smaller += img::avif_encoder_bytes(size.width, size.height, false);
        }
      // The original's pixels and every input, with room to spare.
      const std::uint64_t pixels = 800 * 600 * 4 + img::yuv420_bytes(800, 600, false) * 2;
      budget = full_size - 1;
      ASSERT_LT(smaller + pixels, budget);
    }
    SCOPED_TRACE(::testing::Message() << "budget " << budget);
    std::filesystem::remove_all(variants());
    VariantTimeline timeline;
    const auto make = [&] {
      const auto made = create_variant_sets({&asked, 1}, variants(), target_format::avif, limits,
                                            &timeline, budget);
      ASSERT_TRUE(made[0]) << made[0].error();
      for (const auto& variant : made[0]->variants) {
        ASSERT_TRUE(variant) << variant.error();
        const auto name = variant_asset_file_name("wide", static_cast<std::int32_t>(variant->size));
        if (room == Room::none)
          first[name] = read_bytes(variants() / name);
        else if (room == Room::for_smaller)  // libaom's bytes follow its thread count
          EXPECT_EQ(read_bytes(variants() / name), first[name]) << name;
      }
    };
    if (room == Room::any_on_one_core)
      run_on_one_core(make);
    else
      make();
    EXPECT_GE(timeline.most_held_pixels(), full_size);
    std::vector<StepSpan> encodes;
    std::vector<StepSpan> resizes;
    for (const auto& span : timeline.spans()) {
      if (span.step == VariantStep::encode) encodes.push_back(span);
      if (span.step == VariantStep::resize) resizes.push_back(span);
    }
    ASSERT_EQ(encodes.size(), 3u);
    ASSERT_EQ(resizes.size(), 2u);
    for (const auto& encode : encodes)
      for (const auto& resize : resizes)
        EXPECT_LE(resize.end, encode.end)
            << "size " << encode.size_code << " was encoded before size " << resize.size_code
            << " was resized";
    for (const auto& one : encodes)
      for (const auto& other : encodes) {
        if (&one == &other || !overlap(one, other)) continue;
        const bool alone_asked = room == Room::none || one.size_code == 4 || other.size_code == 4;
        EXPECT_FALSE(alone_asked) << "size " << one.size_code << " encoded beside size "
                                  << other.size_code;
      }
  }
}

// After a damaged original, later originals are not started; earlier ones and
// the damaged one's own answer are complete.
TEST_F(VariantSets, AFailureStopsTheOriginalsAfterIt) {
  std::vector<VariantRequest> requests{
      request("photo.png", "first"), request("truncated.png", "damaged"),
      request("baseline.jpg", "later"), request("rgb.png", "last", {4})};
  const auto batches = create_variant_sets(requests, variants(), target_format::webp, limits);
  ASSERT_EQ(batches.size(), 4u);
  ASSERT_TRUE(batches[0]);
  for (const auto& variant : batches[0]->variants) EXPECT_TRUE(variant);
  ASSERT_FALSE(batches[1]);
  EXPECT_EQ(
      batches[1].error(),
      create_image_variants(requests[1].original, variants(), "damaged", {4}, 1, limits).error());
  for (std::size_t i : {2u, 3u}) {
    ASSERT_FALSE(batches[i]);
    EXPECT_EQ(batches[i].error(), "Variant creation stopped after an earlier failure");
  }
  for (const auto& entry : std::filesystem::directory_iterator(variants()))
    EXPECT_TRUE(entry.path().filename().string().starts_with("first_")) << entry.path();
  // A variant that fails (its file cannot be written) has its own answer;
  // the original's other variants are made.
  const auto blocked = variants() / variant_asset_file_name("first", 2);
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked);
  const auto again =
      create_variant_sets({&requests[0], 1}, variants(), target_format::webp, limits);
  ASSERT_TRUE(again[0]);
  ASSERT_FALSE(again[0]->variants[2]);
  EXPECT_TRUE(again[0]->variants[2].error().starts_with("Failed to write "))
      << again[0]->variants[2].error();
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_TRUE(again[0]->variants[i]);
}

}  // namespace
}  // namespace quorvane::media
