#pragma once
// Pixel operations: layout conversion, cropping and the Lanczos3 resampler.

#include <cstdint>
#include <functional>

#include "imaging/image.hpp"
#include "support/result.hpp"

namespace quorvane::imaging {

// The same image as 8-bit RGB, or 8-bit RGBA when it has alpha: grey is copied
// to the three colour channels and 16-bit samples are rounded to 8 bits.
// An image already in one of those layouts is returned as it is.
Image to_rgb8_or_rgba8(Image image);

// An 8-bit RGBA image whose every alpha sample is 255 as 8-bit RGB, in the
// same buffer (its capacity kept); any other image as it is. Such alpha says
// nothing, and RGB is the cheaper input to scale and convert.
Image without_opaque_alpha(Image image);

// The rectangle at (`x`, `y`) of `width` × `height` pixels. Fails with
// "Crop rectangle is outside the image" when it does not lie wholly inside,
// or is empty.
Result<Image> crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height);

struct ResampleOptions {
  // Threads that share the output rows; 0 means the cores the process may use.
  // The result is the same bytes whatever the count.
  unsigned threads = 0;
  // When above 0, a reduction by more than twice this factor first averages
  // whole blocks of floor(factor ÷ gap) pixels and leaves the rest to Lanczos3,
  // as libvips does (its default gap is 2): far cheaper for large reductions,
  // and alike to the eye.
  double reducing_gap = 0;
};

// Resamples an 8-bit RGB or RGBA image to exactly `width` × `height` pixels with
// a separable Lanczos3 filter (widened by the reduction factor when shrinking,
// pixel centres aligned, edges repeated). Alpha is handled premultiplied so
// that transparent pixels lend no colour. Fails for other layouts or a zero size.
Result<Image> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height,
                              ResampleOptions options = {});

// Called with output rows [first_row, first_row + count), `count` rows of
// the output's row bytes each from `rows`.
using RowSink =
    std::function<Status(std::uint32_t first_row, std::uint32_t count, const std::uint8_t* rows)>;

// The same rows as resize_lanczos3, handed to `sink` a few at a time instead
// of gathered into one image: each band starts on an even row and holds an
// even count of at most `rows_at_once` rows (the last row may stand alone),
// and the bands of different threads reach `sink` at once. Fails as
// resize_lanczos3 does, or with a failure `sink` answered (a thread stops at
// its first; the others finish their rows).
Status resize_lanczos3_rows(const Image& image, std::uint32_t width, std::uint32_t height,
                            ResampleOptions options, std::uint32_t rows_at_once,
                            const RowSink& sink);

// The size of `width` × `height` scaled by one factor to fit within
// `max_width` × `max_height`: each side rounded to the nearest whole number
// and at least 1. Enlarges as well as shrinks; callers decide which they want.
Dimensions fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                      std::uint32_t max_height);

}  // namespace quorvane::imaging
