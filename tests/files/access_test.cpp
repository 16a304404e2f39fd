// Which paths the file commands may reach.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "api/utils/commands.hpp"
#include "files/access.hpp"
#include "files/confined_file.hpp"
#include "files/test_folders.hpp"

namespace quorvane::files {
namespace {

using testing::FileTest;
using testing::write_file;

// Each case asks for write access and checks only whether a path is granted, not the error text.
TEST_F(FileTest, OnlyTheApplicationFoldersAreReachable) {
  write_file(outside() / "secret.txt", "outside");
  write_file(roaming() / "inside.txt", "inside");
  struct Case {
    std::string path;
    bool allowed;
  };
  // The build_x page is allowed although this test doesn't create it, so a path to a new file can
  // be granted. The path through "a/.." is refused even though it would lead back to a file
  // inside. The NUL case is built with an explicit length of 2, since a C string would end before
  // the "y". The "-sibling" case begins with the same characters as the application folder but is
  // a different folder, so comparing string prefixes would wrongly let it through.
  const Case cases[] = {
      {(roaming() / "inside.txt").string(), true},
      {(local() / "build_x" / "new" / "page.html").string(), true},
      {roaming().string(), true},
      {(outside() / "secret.txt").string(), false},
      {"/etc/passwd", false},
      {(roaming() / ".." / ".." / "outside" / "secret.txt").string(), false},
      {(roaming() / "a" / ".." / "inside.txt").string(), false},
      {"relative/path.txt", false},
      {"", false},
      {std::string((roaming() / "x").string() + std::string("\0y", 2)), false},
      {(roaming().string() + "-sibling/file"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed_path(c.path, Access::write).has_value(), c.allowed) << c.path;
  }
}

TEST_F(FileTest, LinksOutOfTheFoldersAreRefused) {
  write_file(outside() / "secret.txt", "outside");
  std::filesystem::create_directory_symlink(outside(), roaming() / "link_out");
  std::filesystem::create_symlink(outside() / "secret.txt", roaming() / "file_link");
  // The last path names a file that doesn't exist behind a linked folder, so the link must be
  // noticed in the parent and not only in the final component.
  for (auto path : {roaming() / "link_out" / "secret.txt", roaming() / "file_link",
                    roaming() / "link_out" / "new.txt"}) {
    auto real = allowed_path(path.string(), Access::read);
    ASSERT_FALSE(real) << path;
    // The error repeats the path as it was asked for, not the place the link leads to.
    EXPECT_EQ(real.error(), "ERR_PATH_NOT_ALLOWED: " + path.string());
  }
  CommandContext context{application, "read_text_file"};
  auto text = api::utils::read_text_file(context, (roaming() / "file_link").string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "Failed to read file: ERR_PATH_NOT_ALLOWED: " + (roaming() / "file_link").string());
  auto written = api::utils::write_text_file_command(
      context, (roaming() / "link_out" / "x.txt").string(), "x");
  EXPECT_FALSE(written);
  // Looks in the link's target, where a write that followed the link would have left its file.
  EXPECT_FALSE(std::filesystem::exists(outside() / "x.txt"));
  // The file does exist, yet the answer is a plain false and not an error, so the caller can't
  // tell a forbidden path from a missing one.
  EXPECT_FALSE(api::utils::check_file_exists(context, (outside() / "secret.txt").string()).value());
}

TEST_F(FileTest, APickedFileBecomesReadableButNotWritable) {
  auto picked = outside() / "upload.txt";
  write_file(picked, "chosen by the user");
  // The file is already on disk, so this failure comes from the access rule and not from a missing
  // file. The same read succeeds after the pick.
  EXPECT_FALSE(api::utils::read_text_file(context, picked.string()));

  application->set_picked_file(picked.string());
  auto chosen = api::utils::pick_file_dialog_api(context);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, picked.string());
  EXPECT_EQ(api::utils::read_text_file(context, picked.string()).value(), "chosen by the user");
  // The pick also lets the file serve as the source of a copy into an application folder.
  ASSERT_TRUE(api::utils::copy_file_command(context, picked.string(),
                                            (local() / "files" / "u.txt").string()));
  EXPECT_EQ(testing::read_file(local() / "files" / "u.txt"), "chosen by the user");
  // Picking grants reading only, so the user's own file can't be overwritten.
  EXPECT_FALSE(api::utils::write_text_file(context, picked.string(), "overwritten"));
  EXPECT_FALSE(api::utils::read_text_file(context, (outside() / "other.txt").string()));
}

// No picked file is set here. Cancelling counts as success with an empty optional, so callers must
// check both the result and the value inside it.
TEST_F(FileTest, ACancelledDialogAnswersNone) {
  auto chosen = api::utils::pick_file_dialog_api(context);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(FileTest, NamesMustBeOneComponent) {
  std::filesystem::create_directories(roaming() / "blog_keep");
  // Besides separators, dot names and the empty name, a name in capitals is refused too. The
  // backslash counts as a separator here although Linux allows it in file names.
  const char* names[] = {"..", ".", "../blog_keep", "a/b", "a\\b", "", "keep/..", "UPPER"};
  for (const char* name : names) {
    // Deleting a valid project that has no folder succeeds, so a failure here shows that the name
    // itself was turned down.
    EXPECT_FALSE(api::utils::delete_local_project_only(context, name)) << name;
    EXPECT_FALSE(api::utils::get_project_build_dir_api(context, name)) << name;
    EXPECT_FALSE(api::utils::get_build_assets_summary(context, name)) << name;
    EXPECT_FALSE(api::utils::get_media_files_api(context, name, true)) << name;
  }
  // The length of 5 keeps the NUL inside the string; passed as a C string, the name would shrink
  // to "ke".
  EXPECT_FALSE(api::utils::delete_local_project_only(context, std::string("ke\0ep", 5)));
  EXPECT_TRUE(std::filesystem::exists(roaming() / "blog_keep"));
}

// A file is read whole, whatever its size against the buffer it is read
// through, after what the caller already holds and from where the descriptor
// stands.
TEST_F(FileTest, ReadAllAppendsTheRestOfTheFile) {
  const std::size_t sizes[] = {0, 1, 65536, 65537, (std::size_t{5} << 20) + 3};
  for (const std::size_t size : sizes) {
    std::vector<std::uint8_t> content(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 1. A block that was lost, doubled or swapped would therefore show.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto path = roaming() / ("file" + std::to_string(size));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    // Reads from the start and from the middle, for example from 32768 of 65537. For sizes 0 and 1
    // both offsets are 0.
    for (const std::size_t skipped : {std::size_t{0}, size / 2}) {
      auto file = open_confined(path, Access::read);
      ASSERT_TRUE(file) << file.error();
      ASSERT_EQ(::lseek(file->get(), static_cast<off_t>(skipped), SEEK_SET),
                static_cast<off_t>(skipped));
      // The three bytes stand for what the caller already holds; they must still lead the result.
      std::vector<std::uint8_t> bytes{1, 2, 3};
      ASSERT_TRUE(read_all(*file, bytes));
      std::vector<std::uint8_t> expected{1, 2, 3};
      expected.insert(expected.end(), content.begin() + static_cast<long>(skipped), content.end());
      EXPECT_TRUE(bytes == expected) << size << " bytes from " << skipped;
    }
    auto whole = read_confined(path);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole == content) << size;
  }
}

}  // namespace
}  // namespace quorvane::files
