/*
 * Compares the interface files compiled into the program with the build output on disk, and tests
 * how they are looked up, unpacked and labelled. The table is keyed by URL path, and a found entry
 * must be decompressed to give its bytes. Damaged entries are made by altering copies, so the
 * table stays intact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/shell/embedded_files.hpp"

namespace fs = std::filesystem;
using namespace quorvane::shell;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the interface's build output is in the table under its URL
// path and answers exactly its bytes, and the table holds nothing else.
TEST(InterfaceFilesTest, EveryBuiltFileAnswersItsBytes) {
  const fs::path dist = QUORVANE_UI_DIST;
  const FileTable table = compiled_interface_files();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    const EmbeddedFile* file = find_file(table, key);
    ASSERT_NE(file, nullptr) << key;
    auto bytes = decompress(*file);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read(entry.path())) << key;
    // Compression may enlarge a small or dense file slightly, so up to 63 extra bytes are
    // tolerated.
    EXPECT_LT(file->stored_size, file->file_size + 64) << key;
  }
  // Each file on disk was found above, so equal counts leave no room for extra entries.
  EXPECT_EQ(table.size(), files);
  EXPECT_NE(find_file(table, "/index.html"), nullptr);
  // Lookup is exact: both letter case and the leading slash matter.
  EXPECT_EQ(find_file(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_file(table, "index.html"), nullptr);
}

TEST(InterfaceFilesTest, ADamagedStreamIsAnError) {
  const EmbeddedFile* page = find_file(compiled_interface_files(), "/index.html");
  ASSERT_NE(page, nullptr);
  EmbeddedFile shorter = *page;
  shorter.stored_size /= 2;
  EXPECT_FALSE(decompress(shorter));
  // The stream is whole here, but it unpacks to one byte more than announced, which must also be
  // an error.
  EmbeddedFile wrong_size = *page;
  wrong_size.file_size -= 1;
  EXPECT_FALSE(decompress(wrong_size));
}

TEST(InterfaceFilesTest, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");
  // The extension is matched in either case.
  EXPECT_EQ(content_type_for("/assets/index-x.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  // The dot belongs to a folder, so the file has no extension and gets the general type.
  EXPECT_EQ(content_type_for("/a.b/file"), "application/octet-stream");
}

}  // namespace
