// Saves that overlap: two saves of one article sent back to back, other
// writers of the project while a large image is encoded, and several large
// saves at once. Every call goes through the dispatcher as the interface sends
// it; the assertions are on outcomes (what was stored, who answered first),
// never on times.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "articles/articles_fixture.hpp"
#include "dispatch/call_harness.hpp"
#include "imaging/encode.hpp"
#include "imaging/image.hpp"

namespace quorvane::testing {
namespace {

// An image whose variants take a while to encode: detail everywhere, so that
// no encoder takes a shortcut.
imaging::Image busy_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  imaging::Image image{width, height, imaging::PixelLayout::rgb8, {}};
  image.pixels.resize(image.row_bytes() * height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& sample : image.pixels) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

class SaveConcurrencyTest : public ArticlesTest {
 protected:
  // A large image in the media folder, recorded in the dictionary; answers its hash.
  std::string add_large_image(std::uint32_t seed, std::uint32_t side = 2400) {
    const auto png = imaging::encode_png(busy_image(side, side, seed));
    EXPECT_TRUE(png);
    const std::string hash = media::compute_asset_hash(*png);
    fs::create_directories(media_folder());
    std::ofstream(media_folder() / media::original_asset_file_name(hash, 2), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    record_hash(hash, 2);
    return hash;
  }

  // Sends a save without waiting for it.
  std::shared_ptr<Outcome> send_save(std::int64_t id, const std::string& content) {
    auto outcome = std::make_shared<Outcome>();
    auto call =
        make_call("save_article_and_assets_api",
                  fmt::format(R"({{"projectName":"site","article":{{"id":{},"content":{}}}}})", id,
                              json_text(content)),
                  outcome);
    call.application = application;
    EXPECT_TRUE(dispatch_command(call));
    return outcome;
  }

  std::string stored_content(std::int64_t id) {
    return values(fmt::format("SELECT content FROM articles WHERE id = {}", id)).at(0);
  }

  static std::string image_content(const std::string& hash) {
    return fmt::format(R"(<p>with image</p><img data-hash="{}">)", hash);
  }

  // Waits for the variant work of a save to begin: it makes the build media
  // folder first.
  void wait_for_variant_work() {
    const fs::path folder = variant_folder();
    while (!fs::exists(folder)) std::this_thread::yield();
  }
};

TEST_F(SaveConcurrencyTest, SavesOfOneArticleApplyInTheOrderSent) {
  const std::string hash = add_large_image(1);
  auto first = send_save(7, image_content(hash));
  auto second = send_save(7, "<p>the text the user typed last</p>");
  ASSERT_TRUE(first->wait(std::chrono::seconds(120)));
  ASSERT_TRUE(second->wait(std::chrono::seconds(120)));
  ASSERT_TRUE(first->ok()) << first->json_text();
  ASSERT_TRUE(second->ok()) << second->json_text();
  EXPECT_EQ(stored_content(7), "<p>the text the user typed last</p>");
}

// A text save of another article and the synchronous SEO command, sent while a
// large image is encoded, neither wait for that save nor fail.
TEST_F(SaveConcurrencyTest, OtherWritersDoNotWaitForALargeImageSave) {
  const std::string hash = add_large_image(2);
  auto large = send_save(1, image_content(hash));
  wait_for_variant_work();

  const Answer seo =
      call("update_project_seo_api",
           R"({"projectName":"site","siteTitle":"New title","siteDescription":"d"})");
  EXPECT_EQ(large->settle_count(), 0) << "the SEO command waited for the image save";
  const Answer text = call("save_article_and_assets_api",
                           R"({"projectName":"site","article":{"id":2,"content":"<p>text</p>"}})");
  EXPECT_EQ(large->settle_count(), 0) << "the text save waited for the image save";
  EXPECT_TRUE(seo.ok) << seo.json;
  EXPECT_TRUE(text.ok) << text.json;

  ASSERT_TRUE(large->wait(std::chrono::seconds(120)));
  EXPECT_TRUE(large->ok()) << large->json_text();
  EXPECT_EQ(stored_content(2), "<p>text</p>");
  EXPECT_EQ(values("SELECT COUNT(*) FROM project_assets WHERE article_id = 1").at(0), "4");
}

TEST_F(SaveConcurrencyTest, FourParallelLargeImageSavesAllSucceed) {
  std::vector<std::shared_ptr<Outcome>> saves;
  for (std::uint32_t id = 1; id <= 4; ++id)
    saves.push_back(send_save(id, image_content(add_large_image(10 + id, 1600))));
  for (std::size_t i = 0; i < saves.size(); ++i) {
    ASSERT_TRUE(saves[i]->wait(std::chrono::seconds(120))) << i;
    EXPECT_TRUE(saves[i]->ok()) << i << ": " << saves[i]->json_text();
  }
  EXPECT_EQ(values("SELECT COUNT(DISTINCT article_id) FROM project_assets").at(0), "4");
}

}  // namespace
}  // namespace quorvane::testing
