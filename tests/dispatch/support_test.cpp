/*
 * Pins the exact wording of the error text helpers and the byte-level rule of the hex check, so a
 * change to either shows up as a failed comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "support/error_texts.hpp"

namespace quorvane {
namespace {

TEST(ErrorTexts, FileSystemFailuresCarryTheOsCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  // The overload taking an error_code reports the missing path here instead of throwing; ENOENT is
  // 2, hence the same text as above.
  std::error_code missing;
  (void)std::filesystem::file_size("/nonexistent/quorvane/file", missing);
  EXPECT_EQ(io_error_text(missing), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
  // A success passes through with its value, here 4; only the error side is turned into text.
  std::expected<int, std::error_code> ok = 4;
  EXPECT_EQ(io_error_text(ok), Result<int>(4));
}

TEST(ErrorTexts, ComposedTextsKeepTheDetailUnchanged) {
  EXPECT_EQ(db_connection_error_text("unable to open database file"),
            "Database connection error: unable to open database file");
  EXPECT_EQ(local_file_save_error_text("x (os error 28)"),
            "Failed to save local file: x (os error 28)");
  EXPECT_EQ(webp_encoder_error_text("{}"), "WebP encoder creation failed: {}");
}

TEST(IsHexText, AcceptsOnlyAsciiHexDigits) {
  // Empty text passes, so a caller that needs digits must check the length itself.
  EXPECT_TRUE(is_hex_text(""));
  EXPECT_TRUE(is_hex_text("0123456789abcdef"));
  EXPECT_TRUE(is_hex_text("ABCDEF0123456789"));
  EXPECT_TRUE(is_hex_text("aBcDeF0123456789"));
  // The full-width zero and the bytes D9 A3 (Arabic-Indic three in UTF-8) are digits in Unicode
  // but not in ASCII.
  for (std::string_view text : {"0123456789abcdeg", "0123456789abcde ", "０123456789abcdef",
                                "0123456789abcd\xd9\xa3", "x", "-1"}) {
    EXPECT_FALSE(is_hex_text(text)) << text;
  }
}

}  // namespace
}  // namespace quorvane
