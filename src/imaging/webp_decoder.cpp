/*
 * Decodes WebP bytes to 8-bit RGB, or to RGBA when the header announces alpha, and reads the image
 * size alone when only that is wanted. Both entry points start from the bitstream header. A still
 * image is decoded straight into the caller's buffer, whereas an animation goes through libwebp's
 * animation decoder and yields its first frame as RGBA. Dimensions and memory are checked against
 * the limits before the pixels are decoded into the answer.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "imaging/codecs.hpp"

namespace quorvane::imaging::detail {
namespace {

// Lets unique_ptr free the decoder on each return of decode_first_frame, early failures included.
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

Result<WebPBitstreamFeatures> features_of(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return fail("WebP header is missing or damaged");
  return features;
}

// An animation's first frame, composed on its canvas.
Result<Image> decode_first_frame(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  // The answer is labelled rgba8 below, so the colour mode must keep to this byte order.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return fail("WebP animation could not be read");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
    return fail("WebP animation could not be read");
  // The canvas size, not that of the frame, is what counts: the decoder returns whole canvases.
  QV_TRY(check_dimensions(info.canvas_width, info.canvas_height, limits));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
    return fail("WebP animation frame could not be decoded");
  Image image{info.canvas_width, info.canvas_height, PixelLayout::rgba8, {}};
  QV_TRY(check_memory(image, limits));
  // `frame` points into memory the decoder owns and frees when this function returns, so the
  // pixels are copied out. Canvas rows follow each other without padding, which lets one assign
  // take them all.
  image.pixels.assign(frame, frame + image.row_bytes() * image.height);
  return image;
}

}  // namespace

Result<Image> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                          PixelBuffer storage) {
  QV_TRY_ASSIGN(const auto features, features_of(bytes));
  if (features.has_animation) return decode_first_frame(bytes, limits);
  QV_TRY(check_dimensions(static_cast<std::uint32_t>(features.width),
                          static_cast<std::uint32_t>(features.height), limits));
  Image image{static_cast<std::uint32_t>(features.width),
              static_cast<std::uint32_t>(features.height),
              features.has_alpha ? PixelLayout::rgba8 : PixelLayout::rgb8, std::move(storage)};
  QV_TRY(check_memory(image, limits));
  // Drops the old contents of the reused buffer, so that a resize that has to grow it does not
  // carry them over.
  image.pixels.clear();
  const std::size_t stride = image.row_bytes();
  image.pixels.resize(stride * image.height);
  const int stride_int = static_cast<int>(stride);
  // The choice must match the layout picked above, because that layout set the stride: 4 bytes a
  // pixel with alpha, 3 without. libwebp answers null on failure.
  const auto decoded = features.has_alpha
                           ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(),
                                                image.pixels.size(), stride_int)
                           : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(),
                                               image.pixels.size(), stride_int);
  if (!decoded) return fail("WebP image data is damaged or truncated");
  return image;
}

Result<Dimensions> webp_dimensions(std::span<const std::uint8_t> bytes) {
  QV_TRY_ASSIGN(const auto features, features_of(bytes));
  return Dimensions{static_cast<std::uint32_t>(features.width),
                    static_cast<std::uint32_t>(features.height)};
}

}  // namespace quorvane::imaging::detail
