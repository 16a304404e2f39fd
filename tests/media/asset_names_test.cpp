/*
 * Pins the rules by which stored assets are named: a hash taken from the content, a file name
 * built from that hash plus a numeric format or size code, and the way back from HTML to the
 * hashes it mentions. The expected hashes come from published SHA-256 vectors and from the
 * sha256sum tool, so the code is not checked against itself. The name tests pass literal hashes
 * and run without touching a file. Most tests walk a table and print the failing code, name or
 * label.
 */
#include "media/asset_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "media_fixtures.hpp"

namespace quorvane::media {
namespace {

using testing::fixture_path;

// Takes the leading 16 characters of the tool's output line, which are the first 8 bytes of the
// digest in hex. When the pipe cannot be opened or the tool prints nothing, the result is empty.
std::string sha256sum_prefix(const std::filesystem::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char line[256] = {};
  if (!pipe || !std::fgets(line, sizeof line, pipe.get())) return {};
  return std::string(line, 16);
}

TEST(AssetHash, KnownVectors) {
  // The full digest of "abc" has 64 hex digits; an asset hash is its first 16, in lower case.
  EXPECT_EQ(compute_asset_hash(std::string_view("abc")), "ba7816bf8f01cfea");
  EXPECT_EQ(compute_asset_hash(std::string_view("")), "e3b0c44298fc1c14");
}

TEST(AssetHash, AgreesWithSha256sumForFixtures) {
  for (const char* name :
       {"photo.png", "baseline.jpg", "lossy.webp", "animated.gif", "image.svg"}) {
    SCOPED_TRACE(name);
    const auto path = fixture_path(name);
    const std::string expected = sha256sum_prefix(path);
    // An empty answer means the tool gave no digest, so stop here and do not report a wrong hash.
    ASSERT_EQ(expected.size(), 16u);
    EXPECT_EQ(compute_asset_hash(testing::fixture_bytes(name)), expected);
    // The same digest must come out whether the bytes are held in memory or read from the file.
    EXPECT_EQ(compute_file_asset_hash(path).value(), expected);
  }
}

TEST(AssetHash, StreamedHashOfMissingFileFails) {
  const auto hash = compute_file_asset_hash(fixture_path("no-such-file.png"));
  ASSERT_FALSE(hash);
  EXPECT_NE(hash.error().find("No such file or directory"), std::string::npos);
}

TEST(AssetFileNames, OriginalForEveryFormatCode) {
  // Codes 1 to 6 have their own extension. Zero, a negative code and one past the end fall back to
  // .bin and are not refused.
  const struct {
    std::int32_t code;
    const char* name;
  } cases[] = {
      {1, "0123456789abcdef.webp"}, {2, "0123456789abcdef.png"}, {3, "0123456789abcdef.jpg"},
      {4, "0123456789abcdef.gif"},  {5, "0123456789abcdef.svg"}, {6, "0123456789abcdef.avif"},
      {0, "0123456789abcdef.bin"},  {7, "0123456789abcdef.bin"}, {-1, "0123456789abcdef.bin"}};
  for (const auto& c : cases)
    EXPECT_EQ(original_asset_file_name("0123456789abcdef", c.code), c.name) << c.code;
}

TEST(AssetFileNames, VariantForEverySizeCode) {
  // An unknown size code drops the suffix but keeps .webp, so code 5 gives the bare hash name and
  // the log name "Unknown".
  const struct {
    std::int32_t code;
    const char* name;
    const char* log_name;
  } cases[] = {{1, "0123456789abcdef_large.webp", "Large"},
               {2, "0123456789abcdef_medium.webp", "Medium"},
               {3, "0123456789abcdef_small.webp", "Small"},
               {4, "0123456789abcdef_original.webp", "Original"},
               {0, "0123456789abcdef.webp", "Unknown"},
               {5, "0123456789abcdef.webp", "Unknown"},
               {-3, "0123456789abcdef.webp", "Unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(variant_asset_file_name("0123456789abcdef", c.code), c.name) << c.code;
    EXPECT_EQ(size_name(c.code), c.log_name) << c.code;
  }
}

TEST(AssetFileNames, HashIsUsedUnchanged) {
  // The hash is neither validated nor put in lower case, and an empty one leaves just the suffix.
  EXPECT_EQ(original_asset_file_name("ABC", 2), "ABC.png");
  EXPECT_EQ(variant_asset_file_name("", 1), "_large.webp");
}

TEST(AssetFileNames, CanonicalExtensionForImportedNames) {
  // Several spellings share one code and case is ignored: jpeg, JPG and jfif all give 3. An
  // unlisted or empty extension gives 0.
  const struct {
    const char* extension;
    std::int32_t code;
  } cases[] = {{"jpeg", 3}, {"JPG", 3}, {"jfif", 3}, {"png", 2}, {"apng", 2}, {"WebP", 1},
               {"gif", 4},  {"svg", 5}, {"avif", 6}, {"bin", 0}, {"", 0},     {"tiff", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(format_code_for_extension(c.extension), c.code) << c.extension;
  EXPECT_EQ(original_asset_file_name("h", format_code_for_extension("jpeg")), "h.jpg");
}

TEST(AssetFileNames, OnlyDecodableFormatsGetSizeVariants) {
  for (std::int32_t code : {1, 2, 3}) EXPECT_TRUE(format_has_size_variants(code)) << code;
  for (std::int32_t code : {0, 4, 5, 6, 7}) EXPECT_FALSE(format_has_size_variants(code)) << code;
}

// Sorts because the order of extraction is not part of the contract. Duplicates survive sorting,
// so the repeated-hash case still proves that the extractor merges them.
std::vector<std::string> sorted_hashes(std::string_view html) {
  auto hashes = extract_data_hashes(html);
  std::ranges::sort(hashes);
  return hashes;
}

TEST(ExtractDataHashes, Cases) {
  using List = std::vector<std::string>;
  // A match is the exact lower-case text data-hash=, a quote, 16 hex digits and the same quote
  // again. It is a text scan and not an HTML parse, which is why comments, plain text and
  // xdata-hash match too. In the last case the first data-hash= is followed by no quote, and the
  // scan must resume early enough to find the second.
  const struct {
    const char* label;
    std::string html;
    List expected;
  } cases[] = {
      {"same hash in both quotes",
       R"(<img data-hash="0123456789abcdef"><img data-hash='0123456789abcdef'>)",
       {"0123456789abcdef"}},
      {"upper case kept", R"(<img data-hash="0123456789ABCDEF">)", {"0123456789ABCDEF"}},
      {"two hashes",
       R"(<p data-hash="aaaaaaaaaaaaaaaa">x</p><!-- data-hash='bbbbbbbbbbbbbbbb' -->)",
       {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}},
      {"tail of a longer name", R"(<i xdata-hash="0123456789abcdef">)", {"0123456789abcdef"}},
      {"text content", R"(data-hash="0123456789abcdef")", {"0123456789abcdef"}},
      {"non-hex digit", R"(<img data-hash="0123456789abcdeg">)", {}},
      {"17 digits", R"(<img data-hash="0123456789abcdef0">)", {}},
      {"15 digits", R"(<img data-hash="0123456789abcde">)", {}},
      {"empty value", R"(<img data-hash="">)", {}},
      {"unquoted", R"(<img data-hash=0123456789abcdef >)", {}},
      {"blank before equals", R"(<img data-hash ="0123456789abcdef">)", {}},
      {"blank after equals", R"(<img data-hash= "0123456789abcdef">)", {}},
      {"capitals", R"(<img DATA-HASH="0123456789abcdef">)", {}},
      {"mixed quotes", R"(<img data-hash="0123456789abcdef'>)", {}},
      {"closing quote missing at end", R"(<img data-hash="0123456789abcdef)", {}},
      {"empty text", "", {}},
      {"rescan after a bad value",
       R"(data-hash=data-hash="0123456789abcdef")",
       {"0123456789abcdef"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_hashes(c.html), c.expected) << c.label;
}

}  // namespace
}  // namespace quorvane::media
