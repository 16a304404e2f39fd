// Saves that share an image take turns over its variants; saves of other
// images, or of the same image in another project, do not wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "media/image_locks.hpp"

namespace quorvane::media {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

TEST(ImageLocks, ASecondHolderOfOneImageWaitsAndOthersDoNot) {
  ImageLocks locks;
  std::atomic<bool> first_released{false};
  std::optional<ImageLocks::Held> first;
  first.emplace(locks.lock("site", names({"0123456789abcdef.jpg", "fedcba9876543210.png"})));

  // Another image, the same image elsewhere, and no image at all: at once.
  for (const auto& [project, list] :
       {std::pair{"site", names({"1111222233334444.webp"})},
        std::pair{"other", names({"0123456789abcdef.jpg"})}, std::pair{"site", names({})}}) {
    auto free = std::async(std::launch::async, [&, project, list] { locks.lock(project, list); });
    EXPECT_EQ(free.wait_for(30s), std::future_status::ready) << project;
  }

  // The same image by its bare hash, listed beside a free one.
  auto shared = std::async(std::launch::async, [&] {
    const auto held = locks.lock("site", names({"aaaabbbbccccdddd.png", "0123456789abcdef"}));
    return first_released.load();
  });
  EXPECT_EQ(shared.wait_for(200ms), std::future_status::timeout);
  first_released = true;
  first.reset();
  EXPECT_TRUE(shared.get()) << "the second holder ran before the first let go";
  // Nothing is left held once every holder has gone.
  auto again =
      std::async(std::launch::async, [&] { locks.lock("site", names({"aaaabbbbccccdddd.png"})); });
  EXPECT_EQ(again.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace quorvane::media
