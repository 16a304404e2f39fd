#include "platform/folders/temporary_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "backup/database_copy.hpp"
#include "store/temp_home.hpp"

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempHome;
using ::testing::UnorderedElementsAreArray;

TEST(TemporaryFiles, OnlyTheProgramsOwnNamesAreTemporary) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".restore-Ab12Cd", true},
      {".restore-Ab12Cd-journal", true},
      {".verify-000000", true},
      {".pre-restore-zzzzzz", true},
      {".download-a1B2c3", true},
      {".built-q1w2e3", true},
      {".built-copy.db", true},
      {".built-copy.db-journal", true},
      {".photo.png.4242-9f0e.part", true},
      {".a_small.webp.7-0.part", true},
      {".config.json.tmp-311-0", true},
      // Near misses: a person's files, the copies themselves, other endings.
      {"restore-Ab12Cd", false},
      {".restore-Ab12C", false},
      {".restore-Ab12Cd7", false},
      {".restore-Ab.2Cd", false},
      {".restore-Ab12Cd.db", false},
      {".other-Ab12Cd", false},
      {"project_local.db", false},
      {"project_local_deployed_20240101_000000.db", false},
      {"photo.part", false},
      {".photo.part", false},
      {".photo.png.12a-9f.part", false},
      {".photo.png.12-xyz.part", false},
      {".tmp-1-2", false},
      {"notes.tmp-1-2", false},
      {".notes.tmp-1-x", false},
      {"backup.built-copy.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
}

class Sweep : public ::testing::Test {
 protected:
  TempHome home;
  const fs::file_time_type started = fs::file_time_type::clock::now();

  // A file last changed an hour before the start, or a second after it.
  fs::path file(const fs::path& path, bool before_start = true) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    fs::last_write_time(
        path, before_start ? started - std::chrono::hours(1) : started + std::chrono::seconds(1));
    return path;
  }

  std::vector<std::string> remaining() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
      if (!entry.is_directory() || entry.is_symlink())
        found.push_back(entry.path().lexically_relative(home.root()).string());
    return found;
  }
};

TEST_F(Sweep, RemovesLeftoversOlderThanTheStartAndNothingElse) {
  const fs::path site = home.roaming() / "acc" / "blog_harbour";
  const fs::path build = home.local() / "acc" / "build_harbour";
  fs::create_directories(site / "backups");
  // Names made the way the restore and the download make theirs.
  const fs::path restore = backup::make_temporary_file(site, ".restore").value();
  fs::last_write_time(restore, started - std::chrono::hours(1));
  file(restore.string() + "-journal");
  const fs::path download = backup::make_temporary_file(site / "backups", ".download").value();
  fs::last_write_time(download, started - std::chrono::minutes(1));
  file(site / "backups" / ".built-copy.db");
  file(site / "assets" / "media" / "gallery" / ".sea.png.4242-9f0e.part");
  file(build / "assets" / "media" / ".0123456789abcdef_small.webp.4242-1.part");
  file(home.roaming() / ".config.json.tmp-311-0");
  file(home.roaming() / "blog_local" / ".verify-Ab12Cd");

  // Kept: the program's real files, a temporary file of this run (newer than
  // its start), a link under a temporary name and what it points at, and a
  // temporary name outside the folders the program writes them in.
  const std::vector<std::string> kept = {
      "data/com.quorvane.app/acc/blog_harbour/project_local.db",
      "data/com.quorvane.app/acc/blog_harbour/backups/project_local_deployed_20240101_000000.db",
      "data/com.quorvane.app/acc/blog_harbour/backups/.deployed-Zz9Yy8",
      "data/com.quorvane.app/acc/blog_harbour/.verify-L1nk00",
      "data/com.quorvane.app/acc/blog_harbour/assets/media/sea.png",
      "data/com.quorvane.app/acc/config.json",
      "state/com.quorvane.app/acc/build_harbour/index.html",
      "state/com.quorvane.app/acc/build_harbour/pages/.restore-Ab12Cd",
      "home/.restore-Ab12Cd",
  };
  file(site / "project_local.db");
  file(site / "backups" / "project_local_deployed_20240101_000000.db");
  file(site / "backups" / ".deployed-Zz9Yy8", false);
  fs::create_symlink(home.root() / "home" / ".restore-Ab12Cd", site / ".verify-L1nk00");
  file(site / "assets" / "media" / "sea.png");
  file(home.roaming() / "acc" / "config.json");
  file(build / "index.html");
  file(build / "pages" / ".restore-Ab12Cd");
  file(home.root() / "home" / ".restore-Ab12Cd");

  EXPECT_EQ(sweep_temporary_files(home.roaming(), home.local(), started), 8u);
  EXPECT_THAT(remaining(), UnorderedElementsAreArray(kept));
  // A second sweep finds nothing; missing folders are no failure.
  EXPECT_EQ(sweep_temporary_files(home.roaming(), home.local(), started), 0u);
  EXPECT_EQ(sweep_temporary_files(home.root() / "none", home.root() / "none", started), 0u);
}

}  // namespace
}  // namespace quorvane::folders
