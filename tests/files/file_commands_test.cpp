// The file-system commands on real files in temporary application folders.

#include <gtest/gtest.h>

#include "api/utils/commands.hpp"
#include "files/test_folders.hpp"

namespace quorvane::api::utils {
namespace {

using testing::FileTest;
using testing::read_file;
using testing::write_file;

// None of the folders below the build folder is made by the test, so the command has to create the
// whole chain.
TEST_F(FileTest, WriteWithFoldersCreatesEveryMissingFolder) {
  auto path = local() / "build_site" / "a" / "b" / "c" / "index.html";
  ASSERT_TRUE(write_text_file_command(context, path.string(), "<p>hi</p>"));
  EXPECT_EQ(read_file(path), "<p>hi</p>");
  // The second text is shorter than the first, 5 bytes against 9, so the file must be truncated;
  // otherwise it would read "short</p>".
  ASSERT_TRUE(write_text_file_command(context, path.string(), "short"));
  EXPECT_EQ(read_file(path), "short");
}

TEST_F(FileTest, BinaryWriteKeepsEveryByteAndMakesTheFolders) {
  // A NUL, a lone continuation byte and a CR LF pair: what a text write would
  // refuse, cut or turn into replacement characters.
  const std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, 0x00, 0x80, 0xff};
  auto path = local() / "build_site" / "icons" / "favicon.ico";
  ASSERT_TRUE(write_binary_file_command(context, path.string(), bytes));
  const auto written = read_file(path);
  // The text read back is turned into unsigned bytes first, so that values such as 0x89 and 0xff
  // compare equal whatever the sign of char.
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), bytes);
  // Writing no bytes is a valid request that empties the existing file rather than leaving it
  // alone.
  ASSERT_TRUE(write_binary_file_command(context, path.string(), {}));
  EXPECT_EQ(read_file(path), "");
}

// Unlike write_text_file_command, write_text_file doesn't create the parent folder: it fails and
// leaves the tree as it was. Callers choose between the two by whether a missing folder is an
// error.
TEST_F(FileTest, PlainWriteNeedsTheFolder) {
  auto path = local() / "missing" / "file.txt";
  auto written = write_text_file(context, path.string(), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write file: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(local() / "missing"));
  ASSERT_TRUE(write_text_file(context, (local() / "file.txt").string(), "ok"));
  EXPECT_EQ(read_file(local() / "file.txt"), "ok");
}

TEST_F(FileTest, ReadFailuresArePrefixed) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    const char* error;
  };
  // The byte 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that never
  // follows here, so the file must be refused rather than read with a replacement character.
  const Case cases[] = {
      {"missing.txt", "", "Failed to read file: No such file or directory (os error 2)"},
      {"latin1.txt", "caf\xE9", "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto path = roaming() / c.name;
    if (!c.content.empty()) write_file(path, c.content);
    auto text = read_text_file(context, path.string());
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error(), c.error);
  }
  // Opening a folder for reading can succeed on Linux, with the failure coming only from the read,
  // and that error needs the same prefix.
  auto folder = read_text_file(context, roaming().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to read file: Is a directory (os error 21)");
  // The three escaped bytes form one valid UTF-8 character, which shows that bytes outside ASCII
  // are not refused as such.
  write_file(roaming() / "utf8.txt", "\xE3\x81\x82 ok");
  EXPECT_EQ(read_text_file(context, (roaming() / "utf8.txt").string()).value(), "\xE3\x81\x82 ok");
}

// A missing source counts as success, so a caller can copy an optional file without checking for
// it first. The destination's folder must not appear in that case.
TEST_F(FileTest, CopyOfAMissingSourceDoesNothing) {
  auto dest = local() / "new_folder" / "favicon.ico";
  ASSERT_TRUE(copy_file_command(context, (roaming() / "none.ico").string(), dest.string()));
  EXPECT_FALSE(std::filesystem::exists(local() / "new_folder"));

  write_file(roaming() / "icon.ico", "icon");
  // An existing destination is replaced by the copy.
  write_file(dest, "old");
  ASSERT_TRUE(copy_file_command(context, (roaming() / "icon.ico").string(), dest.string()));
  EXPECT_EQ(read_file(dest), "icon");
  // A folder as the source is an error, unlike a source that doesn't exist.
  EXPECT_FALSE(copy_file_command(context, roaming().string(), (local() / "copy").string()));
}

TEST_F(FileTest, CreateDirAllAndExistence) {
  auto folder = local() / "x" / "y";
  ASSERT_TRUE(create_dir_all_command(context, folder.string()));
  // Repeating the call on an existing folder succeeds, so callers needn't check first.
  ASSERT_TRUE(create_dir_all_command(context, folder.string()));
  EXPECT_TRUE(check_file_exists(context, folder.string()).value());
  write_file(local() / "file", "f");
  // A regular file stands where a parent folder is needed, so the folder can't be made. The check
  // below looks only for the system error suffix and leaves the number open.
  auto blocked = create_dir_all_command(context, (local() / "file" / "sub").string());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_TRUE(check_file_exists(context, (local() / "file").string()).value());
  EXPECT_FALSE(check_file_exists(context, (local() / "nothing").string()).value());
}

TEST_F(FileTest, AppPathsEndInTheApplicationIdentifier) {
  // The folder is removed first so that the last check can show that asking for the paths doesn't
  // create it.
  std::filesystem::remove_all(roaming());
  auto paths = get_app_paths(context);
  ASSERT_TRUE(paths);
  ASSERT_TRUE(paths->is_object());
  EXPECT_EQ(paths->find("config_dir")->as_string(), roaming().string());
  EXPECT_EQ(paths->find("cache_dir")->as_string(), local().string());
  EXPECT_FALSE(std::filesystem::exists(roaming()));
}

TEST_F(FileTest, BuildDirAndProjectDeletionFollowTheSelectedAccount) {
  // Without a selected account the build folder lies directly under the local folder. Once
  // config.json names "acc", the same call with the same context answers a path under "acc", so
  // the selection must not be held from the first call.
  EXPECT_EQ(get_project_build_dir_api(context, "site").value(), (local() / "build_site").string());
  write_file(roaming() / "config.json", R"({"access_token":"","selected_account_id":"acc"})");
  EXPECT_EQ(get_project_build_dir_api(context, "site").value(),
            (local() / "acc" / "build_site").string());

  // Deleting a project that has no files succeeds.
  EXPECT_TRUE(delete_local_project_only(context, "site"));  // nothing there
  write_file(roaming() / "acc" / "blog_site" / "project_local.db", "db");
  write_file(local() / "acc" / "build_site" / "index.html", "page");
  // Only the project's folder under roaming goes; the built pages under local must survive, as the
  // two checks below show.
  ASSERT_TRUE(delete_local_project_only(context, "site"));
  EXPECT_FALSE(std::filesystem::exists(roaming() / "acc" / "blog_site"));
  EXPECT_TRUE(std::filesystem::exists(local() / "acc" / "build_site" / "index.html"));
}

TEST_F(FileTest, MinifyCommandKeepsScriptsAndDropsComments) {
  // The script holds runs of spaces, bare "<" and ">" signs and a comment inside a string. It must
  // come out byte for byte, since changing it could alter what it does.
  const std::string script =
      "<script>\n  if (a <b && c>  d) {\n    x = '<!-- not a comment -->';\n  }\n</script>";
  auto minified = minify_html_api(context, "<!DOCTYPE html>\n<p>a  <!-- note -->  b</p>" + script);
  ASSERT_TRUE(minified);
  // The two spaces between "a" and "b" are right: the run on each side of the comment shrinks to
  // one space, and removing the comment doesn't merge them.
  EXPECT_EQ(*minified, "<!doctype html>\n<p>a  b</p>" + script);
}

TEST_F(FileTest, PagesCommandAnswersEachPageAsTheSingleCommandInOrder) {
  // The empty page in second place must keep its own slot, or the later answers would shift
  // against their inputs.
  const std::vector<std::string> pages = {"<!DOCTYPE html>\n<p>a  <!-- note -->  b</p>", "",
                                          "<pre>  kept  </pre>\n\n<p> x </p>",
                                          "<style> a { color : red ; } </style>", "plain  text"};
  auto minified = minify_html_pages_api(context, pages);
  ASSERT_TRUE(minified);
  ASSERT_EQ(minified->size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i)
    EXPECT_EQ((*minified)[i], minify_html_api(context, pages[i]).value()) << pages[i];
  // An empty list is no error and gives an empty list.
  EXPECT_EQ(minify_html_pages_api(context, {}).value(), std::vector<std::string>());
}

// Inputs up to the stated limits are taken; one byte more is refused with a
// text that names the limit, and nothing is written or minified.
TEST_F(FileTest, InputsAboveTheStatedLimitsAreRefused) {
  const auto path = local() / "build_site" / "big.bin";
  ASSERT_TRUE(write_binary_file_command(context, path.string(),
                                        std::vector<std::uint8_t>(largest_binary_file, 7)));
  EXPECT_EQ(std::filesystem::file_size(path), largest_binary_file);
  // The file from the accepted write has to go first; otherwise the final check could not show
  // that the refused write left nothing behind.
  std::filesystem::remove(path);
  const auto too_large = write_binary_file_command(
      context, path.string(), std::vector<std::uint8_t>(largest_binary_file + 1, 7));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(),
            "ERR_FILE_TOO_LARGE: the file is more than the 16 MiB this command writes");
  EXPECT_FALSE(std::filesystem::exists(path));

  // The tag takes 3 bytes, so the page is exactly at the limit. It has no comment or run of white
  // space, so the minifier must return it unchanged.
  const std::string page_at_limit = "<p>" + std::string(largest_minified_page - 3, 'x');
  EXPECT_EQ(minify_html_api(context, page_at_limit).value(), page_at_limit);
  // 16 MiB is 16 * 1024 * 1024 = 16777216 bytes, so the text names a page that is one byte over.
  const std::string refused =
      "ERR_PAGE_TOO_LARGE: a page of 16777217 bytes is more than the 16 MiB the minifier takes";
  EXPECT_EQ(minify_html_api(context, page_at_limit + "x").error(), refused);
  // One page over the limit refuses the whole batch, even though the first page would be fine, and
  // the text is the same as for a single page.
  EXPECT_EQ(minify_html_pages_api(context, {"<p> a </p>", page_at_limit + "x"}).error(), refused);
}

}  // namespace
}  // namespace quorvane::api::utils
