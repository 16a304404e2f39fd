// The removal of the pages a site folder holds from earlier builds, on real
// folders: only the writer's page files go, links are never followed, and
// nothing outside the folder or under wrangler's own folder is touched.

#include <gtest/gtest.h>

#include <algorithm>

#include "api/utils/commands.hpp"
#include "files/test_folders.hpp"

namespace quorvane::api::utils {
namespace {

namespace fs = std::filesystem;
using testing::FileTest;
using testing::write_file;

// Every file and link under `folder`, relative and "/"-separated, sorted.
std::vector<std::string> entries_under(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_directory() || it->is_symlink())
      out.push_back(fs::relative(it->path(), folder).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct StalePagesTest : FileTest {
  fs::path site = local() / "build_harbour";

  StalePagesTest() {
    for (const char* path :
         {"index.html", "kept/index.html", "gone/index.html", "tag/night/index.html",
          "tag/night/page/2/index.html", "deep/a/b/index.html", "app-shell.html",
          "assets/media/0123456789abcdef_small.webp", "files/docs/4f3e.html", "favicon.ico",
          ".wrangler/quorvane-written-site", ".wrangler/tmp/index.html"}) {
      write_file(site / path, "x");
    }
    fs::create_directories(site / "assets" / "thumbnails");
  }
};

TEST_F(StalePagesTest, RemovesOnlyThePagesNotKeptAndTheFoldersTheyEmptied) {
  auto removed = remove_stale_site_pages_api(
      context, site.string(),
      {"index.html", "kept/index.html", "tag/night/index.html", "app-shell.html"});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::vector<std::string>{"deep/a/b/index.html", "gone/index.html",
                                                "tag/night/page/2/index.html"}));
  EXPECT_EQ(entries_under(site),
            (std::vector<std::string>{".wrangler/quorvane-written-site", ".wrangler/tmp/index.html",
                                      "app-shell.html", "assets/media/0123456789abcdef_small.webp",
                                      "favicon.ico", "files/docs/4f3e.html", "index.html",
                                      "kept/index.html", "tag/night/index.html"}));
  for (const char* gone : {"gone", "deep", "tag/night/page"})
    EXPECT_FALSE(fs::exists(site / gone)) << gone;
  // A folder that was empty before is not the removal's to take.
  EXPECT_TRUE(fs::is_directory(site / "assets" / "thumbnails"));
  EXPECT_TRUE(fs::is_directory(site / "tag" / "night"));
}

TEST_F(StalePagesTest, RemovesALinkItselfAndNeverWalksThroughOne) {
  write_file(outside() / "index.html", "outside page");
  write_file(outside() / "inner" / "index.html", "outside inner page");
  fs::create_directories(site / "linked");
  fs::create_symlink(outside() / "index.html", site / "linked" / "index.html");
  fs::create_directory_symlink(outside(), site / "elsewhere");
  fs::create_directory_symlink(outside() / "inner", site / "kept" / "inner");
  auto removed = remove_stale_site_pages_api(context, site.string(), {"kept/index.html"});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(std::find(removed->begin(), removed->end(), "linked/index.html") != removed->end());
  EXPECT_FALSE(fs::exists(fs::symlink_status(site / "linked")));
  EXPECT_TRUE(fs::is_symlink(site / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(site / "kept" / "inner"));
  EXPECT_EQ(testing::read_file(outside() / "index.html"), "outside page");
  EXPECT_EQ(testing::read_file(outside() / "inner" / "index.html"), "outside inner page");
}

TEST_F(StalePagesTest, RefusesAFolderOutsideAndAnswersNoneForAMissingOne) {
  write_file(outside() / "site" / "index.html", "outside page");
  auto refused = remove_stale_site_pages_api(context, (outside() / "site").string(), {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ERR_PATH_NOT_ALLOWED")) << refused.error();
  EXPECT_TRUE(fs::exists(outside() / "site" / "index.html"));
  // The site folder as a link to a folder outside is refused as that folder is.
  fs::create_directory_symlink(outside() / "site", local() / "build_linked");
  EXPECT_FALSE(remove_stale_site_pages_api(context, (local() / "build_linked").string(), {}));
  EXPECT_TRUE(fs::exists(outside() / "site" / "index.html"));
  auto missing = remove_stale_site_pages_api(context, (local() / "build_none").string(), {});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
}

}  // namespace
}  // namespace quorvane::api::utils
