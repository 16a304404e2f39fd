#pragma once
// The site settings that decide a project's size variants, and the two rules
// that turn an image's dimensions into the variants it needs and their widths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::media {

inline constexpr double default_limit_area_large = 960000;
inline constexpr double default_limit_area_medium = 393216;
inline constexpr double default_limit_area_small = 86400;

struct OptimizationSettings {
  std::string format_text = "webp";  // IMAGE_OPTIMIZATION_FORMAT as stored
  std::int32_t format_code = 1;      // from parse_optimization_format
  double large_limit = default_limit_area_large;
  double medium_limit = default_limit_area_medium;
  double small_limit = default_limit_area_small;
};

// "jpg" or "jpeg" give 3, "avif" gives 6, after lower-casing and without
// trimming; anything else gives 1 (WebP).
std::int32_t parse_optimization_format(std::string_view format_text);

// A limit given as a JSON string: the whole text must be one decimal number
// (optional sign, digits, optional fraction and exponent). Infinity and
// not-a-number spellings are refused.
std::optional<double> parse_area_limit_text(std::string_view text);

// Sets the format text and its code.
void set_optimization_format(OptimizationSettings& settings, std::string format_text);

// Which scaled-down sizes an image may have besides its Original.
enum class SmallerSizes : std::uint8_t {
  all,         // Large, Medium and Small, each when the area exceeds its limit
  small_only,  // Small alone
  none,        // the Original only
};

// The size codes an image needs: always 4 (Original) first, then 1, 2, 3 for
// each limit that the area exceeds (strictly), as `smaller` allows.
std::vector<std::int32_t> required_variant_sizes(std::uint32_t width, std::uint32_t height,
                                                 SmallerSizes smaller, double large_limit,
                                                 double medium_limit, double small_limit);

// The area limit that governs a size code: the large, medium or small limit,
// or `area` itself for Original and unknown codes (never scaled).
double limit_for_size(std::int32_t size_code, double area, double large_limit, double medium_limit,
                      double small_limit);

// One side scaled by √(limit ÷ area), clamped to the 32-bit range (NaN counts
// as 0) and truncated, when area > limit; otherwise the side unchanged.
std::uint32_t scaled_side(std::uint32_t side, double area, double limit);

// The width a variant must have: scaled_side of the width.
std::uint32_t expected_variant_width(std::uint32_t width, double area, double limit);

}  // namespace quorvane::media
