/*
 * Checks which file names count as the program's temporary files and which files the start-up
 * sweep removes. The sweep tests build a small installation under TempHome, give each file a time
 * before or after a fixed start, run the sweep and compare both the returned count and the files
 * that are left. Name, age, folder and, for some names, contents all play a part in the decision.
 */
#include "platform/folders/temporary_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "backup/database_copy.hpp"
#include "backup/local_backup.hpp"
#include "store/temp_home.hpp"
#include "support/file_io.hpp"

namespace quorvane::folders {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempHome;
using ::testing::UnorderedElementsAreArray;

TEST(TemporaryFiles, OnlyNamesWithTheProgramsMarkerAreTemporary) {
  struct Case {
    std::string name;
    bool temporary;
  };
  // The accepted form is a dot, qv-tmp, a lowercase word and sixteen lowercase hex digits, parted
  // by tildes, with -journal as an allowed ending. The near misses each break one part: fifteen or
  // seventeen digits, capitals, an empty word, a slash in the word, a missing dot or another
  // ending.
  const Case cases[] = {
      {temporary_file_name("restore"), true},
      {temporary_file_name("write"), true},
      {temporary_file_name("pre-restore") + "-journal", true},
      {".qv-tmp~variant~0123456789abcdef", true},
      {std::string(backup::built_copy_file), true},
      // What a person may call a file, older forms without the marker, near misses.
      {".vacation.jpg.tmp-2024-06", false},
      {".IMG.2024-0001.part", false},
      {".notes.txt.partial-1-2", false},
      {".restore-Ab12Cd", false},
      {".built-copy.db", false},
      {"qv-tmp~restore~0123456789abcdef", false},
      {".qv-tmp~restore~0123456789abcde", false},
      {".qv-tmp~restore~0123456789abcdef0", false},
      {".qv-tmp~restore~0123456789ABCDEF", false},
      {".qv-tmp~Restore~0123456789abcdef", false},
      {".qv-tmp~~0123456789abcdef", false},
      {".qv-tmp~restore~0123456789abcdef.db", false},
      {".qv-tmp~re/store~0123456789abcdef", false},
      {"project_local.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
}

class Sweep : public ::testing::Test {
 protected:
  TempHome home;
  // The cut-off handed to the sweep. It is fixed once per test, so file ages are set relative to
  // it and don't depend on how fast the test runs.
  const fs::file_time_type started = fs::file_time_type::clock::now();
  // A site folder lies in the roaming area and its build folder in the local one, here both under
  // an account folder.
  const fs::path site = home.roaming() / "acc" / "blog_harbour";
  const fs::path build = home.local() / "acc" / "build_harbour";

  // A file last changed an hour before the start, or a second after it.
  fs::path file(const fs::path& path, bool before_start = true, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so no late flush can
    // alter the time set next.
    std::ofstream(path, std::ios::binary) << bytes;
    // A file just written would carry a time after the start and be spared by the sweep, so the
    // time is always set explicitly.
    fs::last_write_time(
        path, before_start ? started - std::chrono::hours(1) : started + std::chrono::seconds(1));
    return path;
  }

  // What an older version wrote under its staging names.
  static std::string database_bytes() { return std::string("SQLite format 3\0rest", 20); }
  static std::string gzip_bytes() { return "\x1f\x8b\x08\x00rest"; }
  static std::string journal_bytes() { return "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7rest"; }

  // Lists paths relative to the home root, so they begin with data, state or home. The iterator
  // doesn't enter linked folders, and since is_directory follows a link, the extra is_symlink test
  // makes links themselves appear in the list.
  std::vector<std::string> remaining() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
      if (!entry.is_directory() || entry.is_symlink())
        found.push_back(entry.path().lexically_relative(home.root()).string());
    return found;
  }

  std::size_t sweep() { return sweep_temporary_files(home.roaming(), home.local(), started); }
};

TEST_F(Sweep, RemovesTheProgramsLeftoversOlderThanTheStartAndNothingElse) {
  // Names made the way the restore, a whole-file write and the build make theirs.
  fs::create_directories(site);
  // make_temporary_file leaves a real file with the current time, so it has to be dated back
  // before the sweep will take it.
  const fs::path restore = backup::make_temporary_file(site, "restore").value();
  fs::last_write_time(restore, started - std::chrono::hours(1));
  file(restore.string() + "-journal");
  file(site / "backups" / temporary_file_name("download"));
  file(site / "backups" / std::string(backup::built_copy_file));
  file(site / "assets" / "media" / "gallery" / temporary_file_name("variant"));
  file(build / "assets" / "media" / temporary_file_name("variant"));
  file(build / "files" / "documents" / temporary_file_name("write"));
  file(home.roaming() / temporary_file_name("write"));
  file(home.roaming() / "acc" / temporary_file_name("write"));
  // An older version's leftovers where it wrote them, holding what it wrote.
  file(site / ".restore-Ab12Cd", true, database_bytes());
  file(site / ".restore-Ab12Cd-journal", true, journal_bytes());
  file(site / "backups" / ".built-copy.db", true, database_bytes());
  file(site / "backups" / ".download-a1B2c3", true, gzip_bytes());
  // These three hold a plain "x", unlike the database, journal and gzip files above: sixteen hex
  // digits at the start of the name are enough to mark them.
  file(site / "assets" / "media" / ".0123456789abcdef.png.4242-9f0e.part");
  file(build / "assets" / "media" / ".0123456789abcdef_small.webp.4242-1.part");
  file(build / "files" / "documents" / "0123456789abcdef.pdf.partial-4242-0");

  const std::string media = "data/com.quorvane.app/acc/blog_harbour/assets/media/";
  // Has to match the files created below exactly, since the comparison fails on a missing path as
  // well as on an extra one.
  const std::vector<std::string> kept = {
      // The program's real files, and one temporary file of this run.
      "data/com.quorvane.app/acc/blog_harbour/project_local.db",
      "data/com.quorvane.app/acc/blog_harbour/backups/project_local_deployed_20240101_000000.db",
      "data/com.quorvane.app/acc/blog_harbour/backups/.qv-tmp~deployed~00000000000000aa",
      media + "sea.png",
      "data/com.quorvane.app/acc/config.json",
      "state/com.quorvane.app/acc/build_harbour/index.html",
      // Names a person gave, in the folders the sweep looks into.
      media + ".vacation.jpg.tmp-2024-06",
      media + ".IMG.2024-0001.part",
      media + ".sea.png.4242-9f0e.part",
      "state/com.quorvane.app/acc/build_harbour/files/documents/report.pdf.partial-1-2",
      "data/com.quorvane.app/.config.json.tmp-311-0",
      "data/com.quorvane.app/acc/blog_harbour/.restore-backup",
      "data/com.quorvane.app/acc/blog_harbour/backups/.download-a1B2c3.txt",
      // A link under a temporary name, what it points at, and a temporary name
      // outside the folders the program makes them in.
      "data/com.quorvane.app/acc/blog_harbour/.qv-tmp~verify~00000000000000bb",
      "home/.qv-tmp~restore~00000000000000cc",
      "state/com.quorvane.app/acc/build_harbour/pages/.qv-tmp~write~00000000000000dd",
  };
  file(site / "project_local.db");
  file(site / "backups" / "project_local_deployed_20240101_000000.db");
  // The name is a proper temporary one, but the file is dated a second after the start, so it
  // counts as belonging to the current run.
  file(site / "backups" / ".qv-tmp~deployed~00000000000000aa", false);
  file(site / "assets" / "media" / "sea.png");
  file(home.roaming() / "acc" / "config.json");
  file(build / "index.html");
  file(site / "assets" / "media" / ".vacation.jpg.tmp-2024-06");
  file(site / "assets" / "media" / ".IMG.2024-0001.part");
  // Ends like the removed .part file above, but "sea" stands where the sixteen hex digits would
  // be.
  file(site / "assets" / "media" / ".sea.png.4242-9f0e.part");
  file(build / "files" / "documents" / "report.pdf.partial-1-2");
  file(home.roaming() / ".config.json.tmp-311-0");
  // "backup" has six characters, just like "Ab12Cd", so the name fits the staging form and only
  // the contents, which are no database, save the file.
  file(site / ".restore-backup", true, "my notes on the restore");
  // The reverse case: the contents are gzip, but the .txt ending doesn't fit the staging name.
  file(site / "backups" / ".download-a1B2c3.txt", true, gzip_bytes());
  file(home.root() / "home" / ".qv-tmp~restore~00000000000000cc");
  // The link and its target both have temporary names. The link stays because it isn't a regular
  // file, the target because it lies outside the swept folders.
  fs::create_symlink(home.root() / "home" / ".qv-tmp~restore~00000000000000cc",
                     site / ".qv-tmp~verify~00000000000000bb");
  file(build / "pages" / ".qv-tmp~write~00000000000000dd");

  // Nine files under the current names, counting the journal and the built copy, and seven under
  // the staging names from .restore-Ab12Cd on.
  EXPECT_EQ(sweep(), 16u);
  EXPECT_THAT(remaining(), UnorderedElementsAreArray(kept));
  // A second sweep finds nothing; missing folders are no failure.
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(sweep_temporary_files(home.root() / "none", home.root() / "none", started), 0u);
}

// A person may put a link where the program keeps a site's media or copies;
// the sweep never walks through it into the folder it leads to.
TEST_F(Sweep, NeverFollowsALinkThatStandsForAFolderItLooksInto) {
  const fs::path pictures = home.root() / "home" / "Pictures";
  const std::vector<std::string> outside = {
      temporary_file_name("variant"),
      temporary_file_name("write") + "-journal",
      ".0123456789abcdef.png.4242-9f0e.part",
      ".restore-Ab12Cd",
  };
  // Old enough, suitably named and holding database bytes, so that the links alone keep these
  // files from being removed.
  for (const std::string& name : outside) file(pictures / name, true, database_bytes());
  fs::create_directories(site);
  // Links are placed at each depth the sweep reaches: assets and backups of a site, media inside a
  // real assets folder, both build folders, and finally a whole site folder. A check on the last
  // path component alone would miss a link higher up.
  fs::create_directory_symlink(pictures, site / "assets");
  fs::create_directory_symlink(pictures, site / "backups");
  // This site lies directly under the roaming folder, with no account folder between.
  const fs::path other_site = home.roaming() / "blog_other";
  fs::create_directories(other_site / "assets");
  fs::create_directory_symlink(pictures, other_site / "assets" / "media");
  fs::create_directories(build);
  fs::create_directory_symlink(pictures, build / "assets");
  fs::create_directory_symlink(pictures, build / "files");
  fs::create_directory_symlink(pictures, home.roaming() / "acc" / "blog_linked");

  EXPECT_EQ(sweep(), 0u);
  for (const std::string& name : outside) EXPECT_TRUE(fs::exists(pictures / name)) << name;
}

}  // namespace
}  // namespace quorvane::folders
