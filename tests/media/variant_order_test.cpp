// A batch starts its largest originals first; what callers see stays in the
// order they asked in.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/asset_names.hpp"
#include "media/variant_creator.hpp"
#include "media_fixtures.hpp"

namespace quorvane::media {
namespace {

using testing::fixture_bytes;
using testing::TemporaryFolder;
using testing::write_bytes;

constexpr VariantLimits limits{.large = 6000, .medium = 3000, .small = 1000};
constexpr std::int32_t sizes[] = {4, 1, 2, 3};

// Runs `body` on the first core the process may use, or on all of them.
void run_on(unsigned cores, const std::function<void()>& body) {
  std::thread([&] {
    if (cores == 1) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      ::sched_getaffinity(0, sizeof allowed, &allowed);
      int first = 0;
      while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    }
    body();
  }).join();
}

// An original larger than a damaged one asked before it starts first and is
// made before the damaged one fails: it still answers as stopped and leaves
// no file, and progress counts the requests in the order asked, each once
// every request before it is done.
TEST(VariantOrder, ALargerOriginalAfterAFailureLeavesNoTrace) {
  TemporaryFolder folder;
  const auto source = [&](const std::string& fixture) {
    const auto path = folder.path() / fixture;
    write_bytes(path, fixture_bytes(fixture));
    return path;
  };
  const auto variants = folder.path() / "variants";
  const std::vector<VariantRequest> requests{
      {source("rgb.png"), "small", {std::begin(sizes), std::end(sizes)}},     // 64 × 48
      {source("photo.png"), "large", {std::begin(sizes), std::end(sizes)}},   // 128 × 96
      {source("truncated.png"), "damaged", {4}},                              // 64 × 48
      {source("photo.png"), "after", {std::begin(sizes), std::end(sizes)}}};  // 128 × 96
  for (const unsigned cores : {1u, 0u}) {
    SCOPED_TRACE(::testing::Message() << "cores " << cores);
    std::filesystem::remove_all(variants);
    std::filesystem::create_directories(variants);
    VariantTimeline timeline;
    std::vector<std::set<std::size_t>> written_at_each_call;
    std::vector<Result<VariantBatch>> batches;
    run_on(cores, [&] {
      batches = create_variant_sets(requests, variants, target_format::webp, limits, &timeline,
                                    std::nullopt, [&] {
                                      std::set<std::size_t> written;
                                      for (const StepSpan& span : timeline.spans())
                                        if (span.step == VariantStep::write)
                                          written.insert(span.request);
                                      written_at_each_call.push_back(written);
                                    });
    });
    ASSERT_EQ(batches.size(), 4u);
    for (std::size_t i : {0u, 1u}) {
      ASSERT_TRUE(batches[i]) << batches[i].error();
      for (const auto& variant : batches[i]->variants) EXPECT_TRUE(variant);
    }
    ASSERT_FALSE(batches[2]);
    EXPECT_NE(batches[2].error(), variant_creation_stopped_text);
    ASSERT_FALSE(batches[3]);
    EXPECT_EQ(batches[3].error(), variant_creation_stopped_text);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(variants))
      files.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const char* name : {"small", "large"})
      for (const std::int32_t size : sizes) expected.insert(variant_asset_file_name(name, size));
    EXPECT_EQ(files, expected);
    // Reported: the small one, the large one, the damaged one; by each call
    // the made requests before it were written.
    ASSERT_EQ(written_at_each_call.size(), 3u);
    EXPECT_TRUE(written_at_each_call[0].contains(0));
    EXPECT_TRUE(written_at_each_call[1].contains(1));
    EXPECT_TRUE(written_at_each_call[2].contains(0) && written_at_each_call[2].contains(1));
  }
}

// The larger original asked last starts first, and its full-size variant
// before the smaller originals' variants.
TEST(VariantOrder, TheLargestOriginalStartsFirst) {
  TemporaryFolder folder;
  const auto variants = folder.path() / "variants";
  std::filesystem::create_directories(variants);
  std::vector<VariantRequest> requests;
  for (const std::string fixture : {"rgb.png", "baseline.jpg", "photo.png"}) {
    const auto path = folder.path() / fixture;
    write_bytes(path, fixture_bytes(fixture));
    requests.push_back(
        {path, "image" + std::to_string(requests.size()), {std::begin(sizes), std::end(sizes)}});
  }
  VariantTimeline timeline;
  run_on(1, [&] {
    for (const auto& batch :
         create_variant_sets(requests, variants, target_format::webp, limits, &timeline))
      ASSERT_TRUE(batch) << batch.error();
  });
  std::vector<StepSpan> decodes;
  for (const StepSpan& span : timeline.spans())
    if (span.step == VariantStep::decode) decodes.push_back(span);
  ASSERT_EQ(decodes.size(), 3u);
  std::ranges::sort(decodes, {}, &StepSpan::start);
  EXPECT_EQ(decodes.front().request, 2u);
}

}  // namespace
}  // namespace quorvane::media
