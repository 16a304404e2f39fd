/*
 * Reshapes decoded images: narrows other layouts to 8-bit RGB or RGBA, drops an alpha channel that
 * is opaque throughout, and cuts out rectangles. The two layout functions take their image by
 * value and hand it back as it came when there is nothing to do, while crop leaves its source
 * alone and builds a new image. The offsets rely on rows being packed without padding.
 */
#include <cstring>

#include "imaging/transform.hpp"

namespace quorvane::imaging {
namespace {

// Rounds to the nearest of 256 levels: 128 gives 0, 129 gives 1 and 65535 gives 255. memcpy reads
// the sample in machine order without needing it aligned.
std::uint8_t narrow_sample(const std::uint8_t* wide) {
  std::uint16_t value;
  std::memcpy(&value, wide, sizeof value);
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}

}  // namespace

Image to_rgb8_or_rgba8(Image image) {
  if (is_rgb8_or_rgba8(image.layout)) return image;
  const int channels = channel_count(image.layout);
  const int sample_bytes = bytes_per_sample(image.layout);
  const bool alpha = has_alpha(image.layout);
  Image out{image.width, image.height, alpha ? PixelLayout::rgba8 : PixelLayout::rgb8, {}};
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  const int out_channels = alpha ? 4 : 3;
  out.pixels.resize(pixel_count * static_cast<std::size_t>(out_channels));

  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* to = out.pixels.data();
  auto sample = [&](std::size_t pixel, int channel) -> std::uint8_t {
    const std::uint8_t* at =
        in + (pixel * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)) *
                 static_cast<std::size_t>(sample_bytes);
    return sample_bytes == 2 ? narrow_sample(at) : *at;
  };
  // Grey layouts repeat channel 0 into red, green and blue; alpha is the last channel, 1 for grey
  // with alpha and 3 for RGBA.
  const bool grey = channels <= 2;
  for (std::size_t p = 0; p < pixel_count; ++p, to += out_channels) {
    for (int c = 0; c < 3; ++c) to[c] = sample(p, grey ? 0 : c);
    if (alpha) to[3] = sample(p, channels - 1);
  }
  return out;
}

Image without_opaque_alpha(Image image) {
  if (image.layout != PixelLayout::rgba8) return image;
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  std::uint8_t* pixels = image.pixels.data();
  // This scan must finish before the first write, since one translucent pixel returns the image
  // untouched.
  for (std::size_t p = 0; p < pixel_count; ++p)
    if (pixels[p * 4 + 3] != 255) return image;
  // Each pixel moves to a place at or before its own, so one forward pass
  // never overwrites a pixel yet to be moved.
  for (std::size_t p = 0; p < pixel_count; ++p) {
    // Order matters within a pixel too: pixel 1 moves bytes 4, 5, 6 to 3, 4, 5, so byte 4 is read
    // before it is overwritten.
    pixels[p * 3] = pixels[p * 4];
    pixels[p * 3 + 1] = pixels[p * 4 + 1];
    pixels[p * 3 + 2] = pixels[p * 4 + 2];
  }
  image.pixels.resize(pixel_count * 3);
  image.layout = PixelLayout::rgb8;
  return image;
}

Result<Image> crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
  // Subtracting instead of adding avoids 32-bit wrap: x = 10 with width = 4294967290 would sum to
  // 4. The tests on x and y come first so that the subtractions cannot wrap either.
  const bool inside = width > 0 && height > 0 && x < image.width && y < image.height &&
                      width <= image.width - x && height <= image.height - y;
  if (!inside) return fail("Crop rectangle is outside the image");
  const std::size_t pixel_bytes = image.row_bytes() / image.width;
  Image out{width, height, image.layout, {}};
  const std::size_t stride = out.row_bytes();
  out.pixels.resize(stride * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* from =
        image.pixels.data() + (std::size_t{y} + row) * image.row_bytes() + x * pixel_bytes;
    std::memcpy(out.pixels.data() + row * stride, from, stride);
  }
  return out;
}

}  // namespace quorvane::imaging
