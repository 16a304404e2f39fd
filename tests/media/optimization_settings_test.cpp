/*
 * Checks the rules that turn optimization settings into variants: parsing the format and limit
 * texts, choosing which sizes an original gets, and working out how wide each one becomes. Limits
 * are pixel areas, not widths or heights. An area has to be above a limit, not equal to it, before
 * a smaller size is added or a width shrinks. Most tests are tables whose rows sit on such
 * boundaries or hold input that is zero, negative or not a number.
 */
#include "media/optimization_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane::media {
namespace {

constexpr double large = default_limit_area_large;
constexpr double medium = default_limit_area_medium;
constexpr double small = default_limit_area_small;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OptimizationSettings, Defaults) {
  const OptimizationSettings settings;
  EXPECT_EQ(settings.format_text, "webp");
  EXPECT_EQ(settings.format_code, 1);
  EXPECT_EQ(settings.large_limit, 960000);
  EXPECT_EQ(settings.medium_limit, 393216);
  EXPECT_EQ(settings.small_limit, 86400);
}

// The whole text is compared, ignoring case: a stray space or a missing letter gives code 1, the
// same as an empty text. Setting a format keeps the text as it was typed beside the code parsed
// from it.
TEST(OptimizationSettings, FormatTexts) {
  const struct {
    const char* text;
    std::int32_t code;
  } cases[] = {{"JPEG", 3}, {"jpeg", 3}, {"jpg", 3}, {"JpG", 3},  {"Avif", 6},  {"AVIF", 6},
               {"png", 1},  {"webp", 1}, {"", 1},    {"jpg ", 1}, {" avif", 1}, {"jpe", 1}};
  for (const auto& c : cases) EXPECT_EQ(parse_optimization_format(c.text), c.code) << c.text;
  OptimizationSettings settings;
  set_optimization_format(settings, "Avif");
  EXPECT_EQ(settings.format_text, "Avif");
  EXPECT_EQ(settings.format_code, 6);
}

// The entire text must be one decimal number. A sign, a bare leading or trailing point and an
// exponent are accepted; spaces, units, hex, inf and nan give no value. A negative number still
// parses.
TEST(OptimizationSettings, LimitTexts) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"50000", 50000}, {"750000", 750000}, {"7.5e5", 750000}, {"-3", -3},
               {"+2.5", 2.5},    {".5", 0.5},        {"5.", 5},         {"1E3", 1000},
               {"50 000", {}},   {" 50000", {}},     {"50000px", {}},   {"", {}},
               {"e5", {}},       {"1e", {}},         {"inf", {}},       {"nan", {}},
               {"0x10", {}},     {"+", {}},          {".", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_area_limit_text(c.text), c.value) << c.text;
}

TEST(RequiredVariantSizes, Cases) {
  using Sizes = std::vector<std::int32_t>;
  // Size 4 is in every answer; 1, 2 and 3 join when the area is above their own limit, each judged
  // separately. 1000 × 960 equals the large limit, so 1 is left out. 65535 × 65537 is 4294967295:
  // above the first limit, equal to the second. Single precision would round it up to 2^32 and
  // wrongly add size 2.
  const struct {
    std::uint32_t width, height;
    bool allow_smaller, only_small;
    double large, medium, small;
    Sizes expected;
  } cases[] = {
      {4000, 3000, true, false, large, medium, small, {4, 1, 2, 3}},
      {1000, 960, true, false, 960000, 393216, 86400, {4, 2, 3}},  // area equals the large limit
      {200, 200, true, false, large, medium, small, {4}},
      {0, 0, true, false, large, medium, small, {4}},
      {4000, 3000, false, false, large, medium, small, {4}},
      {4000, 3000, true, true, large, medium, small, {4, 3}},
      {1, 1, true, false, 0, 0, 0, {4, 1, 2, 3}},         // limit 0
      {0, 5, true, false, 0, 0, 0, {4}},                  // no area
      {4000, 3000, true, false, nan, nan, nan, {4}},      // not a number adds nothing
      {700, 600, true, false, 100, 1e9, 100, {4, 1, 3}},  // limits in any order
      {65535, 65537, true, false, 4294967294.0, 4294967295.0, 4294967296.0, {4, 1}},  // area 2^32 -
                                                                                      // 1, exact
  };
  for (const auto& c : cases) {
    // only_small counts only when smaller sizes are allowed at all.
    const SmallerSizes smaller = !c.allow_smaller ? SmallerSizes::none
                                 : c.only_small   ? SmallerSizes::small_only
                                                  : SmallerSizes::all;
    EXPECT_EQ(required_variant_sizes(c.width, c.height, smaller, c.large, c.medium, c.small),
              c.expected)
        << c.width << " x " << c.height;
  }
}

// The width shrinks by the square root of limit / area, which keeps the proportions: 4000 *
// √(960000 / 12000000) is about 1131.4, expected as 1131. For the 300 wide image the same formula
// would give 1200, so the width stays as it is when the area is within the limit. A limit or area
// that is not a number also leaves the width alone.
TEST(ExpectedVariantWidth, Cases) {
  const double area = 4000.0 * 3000.0;
  const struct {
    std::uint32_t width;
    double area, limit;
    std::uint32_t expected;
  } cases[] = {
      {4000, area, area, 4000},     {4000, area, large, 1131},
      {4000, area, medium, 724},    {4000, area, small, 339},
      {1200, 960000, 960000, 1200},  // not above the limit
      {1200, 960000, 0, 0},          // limit 0
      {1200, 960000, -5, 0},         // √ of a negative is not a number
      {1200, nan, 10, 1200},        {1200, 960000, nan, 1200},
      {300, 60000, large, 300},  // never enlarged
  };
  for (const auto& c : cases)
    EXPECT_EQ(expected_variant_width(c.width, c.area, c.limit), c.expected) << c.limit;
}

// The four limits differ so that a mixed-up order shows. An unknown code such as 9 gets the first
// limit, the one for size 4.
TEST(ExpectedVariantWidth, LimitForEachSize) {
  EXPECT_EQ(limit_for_size(1, 5, 10, 20, 30), 10);
  EXPECT_EQ(limit_for_size(2, 5, 10, 20, 30), 20);
  EXPECT_EQ(limit_for_size(3, 5, 10, 20, 30), 30);
  EXPECT_EQ(limit_for_size(4, 5, 10, 20, 30), 5);
  EXPECT_EQ(limit_for_size(9, 5, 10, 20, 30), 5);
}

}  // namespace
}  // namespace quorvane::media
