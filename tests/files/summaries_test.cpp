// Folder and build-asset summaries, dir_size and the orphan build clean-up.

#include <gtest/gtest.h>

#include "api/utils/commands.hpp"
#include "files/summaries.hpp"
#include "files/test_folders.hpp"

namespace quorvane::files {
namespace {

using testing::FileTest;
using testing::write_file;

records::AssetsSummary counts(std::uint32_t html, std::uint32_t json, std::uint32_t css_js,
                              std::uint32_t image, std::uint32_t audio, std::uint32_t video,
                              std::uint32_t other) {
  return {html,  json,  css_js, image,
          audio, video, other,  html + json + css_js + image + audio + video + other};
}

TEST(FileExtension, FollowsTheNameRules) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"PHOTO.JPG", "jpg"},       {"a.tar.GZ", "gz"}, {"README", std::nullopt},
      {".hidden", std::nullopt},  {"trailing.", ""},  {"..x", "x"},
      {"bad.\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
}

TEST_F(FileTest, BuildSummaryCountsPagesMediaAndFixedFiles) {
  auto build = local() / "build_site";
  for (const char* file :
       {"index.html", "tag/a/index.html", "assets/media/abc.webp", "assets/media/abc.txt",
        "assets/media/PHOTO.JPG", "assets/media/song.mp3", "assets/media/sub/deep.png",
        "sitemap.xml", "robots.txt", "app.js"}) {
    write_file(build / file, "x");
  }
  auto summary = api::utils::get_build_assets_summary(context, "site");
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, counts(2, 0, 0, 2, 1, 0, 2));
  EXPECT_EQ(api::utils::get_build_assets_summary(context, "missing").value(),
            records::AssetsSummary{});
}

TEST_F(FileTest, FolderSummaryCountsEveryClass) {
  auto folder = local() / "deploy";
  for (const char* file :
       {"a.js", "b.css", "c.json", "d.HTM", "e.bin", "README", "f/g.webm", "f/h.ogg", "i.ico"}) {
    write_file(folder / file, "x");
  }
  auto summary = api::utils::get_folder_assets_summary_api(context, folder.string());
  EXPECT_EQ(summary.value(), counts(1, 1, 2, 1, 1, 1, 1));
  EXPECT_EQ(
      api::utils::get_folder_assets_summary_api(context, (folder / "nothing").string()).value(),
      records::AssetsSummary{});
  EXPECT_EQ(api::utils::get_folder_assets_summary_api(context, (folder / "a.js").string()).value(),
            records::AssetsSummary{});
  // Outside the application folders nothing is counted.
  write_file(outside() / "x.html", "x");
  EXPECT_EQ(api::utils::get_folder_assets_summary_api(context, outside().string()).value(),
            records::AssetsSummary{});
}

TEST_F(FileTest, WalksNeverFollowLinks) {
  auto folder = local() / "loop";
  write_file(folder / "page.html", "x");
  write_file(folder / "inner" / "style.css", "x");
  std::filesystem::create_directory_symlink(folder, folder / "inner" / "back");
  std::filesystem::create_directory_symlink(outside(), folder / "out");
  std::filesystem::create_symlink(folder / "page.html", folder / "alias.html");
  write_file(outside() / "far.html", "xxxxxxxx");

  EXPECT_EQ(folder_summary(folder), counts(1, 0, 1, 0, 0, 0, 0));
  records::AssetsSummary pages;
  EXPECT_TRUE(count_html_pages(folder, pages));
  EXPECT_EQ(pages.html, 1u);
  auto size = dir_size(folder);
  EXPECT_EQ(size.files, 2u);
  EXPECT_EQ(size.bytes, 2u);
}

TEST_F(FileTest, DirSizeOfEmptyAndMissingFolders) {
  std::filesystem::create_directories(local() / "empty");
  for (auto path : {local() / "empty", local() / "missing"}) {
    auto size = dir_size(path);
    EXPECT_EQ(size.bytes, 0u);
    EXPECT_EQ(size.files, 0u);
  }
  write_file(local() / "sized" / "a", "12345");
  write_file(local() / "sized" / "b" / "c", "123");
  auto size = dir_size(local() / "sized");
  EXPECT_EQ(size.bytes, 8u);
  EXPECT_EQ(size.files, 2u);
}

TEST_F(FileTest, MediaFilesSortByBytes) {
  EXPECT_TRUE(api::utils::get_media_files_api(context, "site", std::nullopt).value().empty());
  for (const char* file : {"a.webp", "B.webp", "c.png"})
    write_file(roaming() / "blog_site" / "assets" / "media" / file, "x");
  std::filesystem::create_directories(roaming() / "blog_site" / "assets" / "media" / "folder");
  write_file(local() / "build_site" / "assets" / "media" / "v.webp", "x");
  EXPECT_EQ(api::utils::get_media_files_api(context, "site", std::nullopt).value(),
            (std::vector<std::string>{"B.webp", "a.webp", "c.png"}));
  EXPECT_EQ(api::utils::get_media_files_api(context, "site", false).value().size(), 3u);
  EXPECT_EQ(api::utils::get_media_files_api(context, "site", true).value(),
            (std::vector<std::string>{"v.webp"}));
}

TEST_F(FileTest, OrphanBuildFoldersAreRemoved) {
  std::filesystem::create_directories(roaming() / "blog_alpha");
  std::filesystem::create_directories(roaming() / "acc" / "blog_gamma");
  for (const char* name :
       {"build_alpha", "build_beta", "build_demo_page", "build_gamma", "build_build_"}) {
    write_file(local() / name / "index.html", "x");
  }
  std::filesystem::create_directory_symlink(outside(), local() / "build_link");
  auto removed = api::utils::cleanup_all_orphan_caches_api(context);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{"build_beta"});
  EXPECT_TRUE(std::filesystem::exists(local() / "build_alpha"));
  EXPECT_TRUE(std::filesystem::exists(local() / "build_gamma"));
  EXPECT_TRUE(std::filesystem::exists(local() / "build_demo_page"));
  EXPECT_TRUE(std::filesystem::exists(outside()));
  EXPECT_TRUE(api::utils::cleanup_all_orphan_caches_api(context).value().empty());
}

}  // namespace
}  // namespace quorvane::files
