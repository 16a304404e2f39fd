/*
 * Turns 8-bit RGB or RGBA pixels into AVIF bytes in two steps: import_avif_picture converts them
 * into tagged 4:2:0 planes held by an AvifPicture, and encode_avif runs libavif's encoder over
 * those planes. The overload that takes an Image chains the two, so both routes share one
 * conversion and one set of encoder settings. Small owning types release libavif's C objects on
 * error returns as well as on success.
 */
#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "imaging/encode.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::imaging {
namespace {

struct AvifEncoderDeleter {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct AvifOutput {
  avifRWData data = AVIF_DATA_EMPTY;
  ~AvifOutput() { avifRWDataFree(&data); }
};

avifCodecChoice codec_choice(AvifCodec codec) {
  switch (codec) {
    case AvifCodec::svt:
      return AVIF_CODEC_CHOICE_SVT;
    case AvifCodec::rav1e:
      return AVIF_CODEC_CHOICE_RAV1E;
    case AvifCodec::aom:
      break;
  }
  return AVIF_CODEC_CHOICE_AOM;
}

}  // namespace

int avif_quantizer_for_quality(int quality) {
  const int clamped = std::clamp(quality, 0, 100);
  // Adding 50 rounds to the nearest step: quality 80 gives (20 × 63 + 50) / 100 = 13, 100 gives 0
  // and 0 gives 63.
  return ((100 - clamped) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

// Frame buffers with their borders, mode information and loop-filter rows
// grow with the area, those sized by the superblock rows and columns more
// slowly; the line below the first megapixel covers both, the line above it
// the frame-sized ones alone.
std::uint64_t avif_encoder_bytes(std::uint32_t width, std::uint32_t height, bool alpha) {
  constexpr std::uint64_t fixed = std::uint64_t{8} << 20;
  constexpr std::uint64_t first_pixels = 1'000'000;
  const std::uint64_t area = std::uint64_t{width} * height;
  // For 4000 × 3000 this is 8 MiB + 18 × 12,000,000 + 18 × 1,000,000 = 242,388,608 bytes, about
  // 231 MiB; alpha doubles it.
  const std::uint64_t one = fixed + 18 * area + 18 * std::min(area, first_pixels);
  return alpha ? 2 * one : one;
}

// Defined here, where avif.h is included, so that encode.hpp needs no more than a forward
// declaration of avifImage.
void AvifPicture::Deleter::operator()(avifImage* image) const {
  avifImageDestroy(image);
}

AvifPicture::AvifPicture() = default;
AvifPicture::AvifPicture(AvifPicture&&) noexcept = default;
AvifPicture& AvifPicture::operator=(AvifPicture&&) noexcept = default;
AvifPicture::~AvifPicture() = default;

Result<AvifPicture> import_avif_picture(const Image& image) {
  if (!is_rgb8_or_rgba8(image.layout)) return fail("AVIF encoder takes 8-bit RGB or RGBA pixels");
  AvifPicture picture;
  picture.image_.reset(avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV420));
  avifImage* yuv = picture.image_.get();
  if (!yuv) return fail(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY));
  // Tagged as the sRGB pixels they are (BT.709 primaries, the sRGB transfer,
  // BT.601 matrix): with the tags left unspecified, browsers guess, and some
  // show shifted colours. The matrix also governs the conversion below.
  yuv->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  yuv->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  yuv->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;

  avifRGBImage rgb;
  // Takes the size from the planes; the fields set next describe the caller's own pixels, so no
  // RGB buffer is allocated.
  avifRGBImageSetDefaults(&rgb, yuv);
  rgb.format = image.layout == PixelLayout::rgba8 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  // The field is not const, but the conversion to YUV reads these pixels and does not write them.
  rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());
  rgb.rowBytes = static_cast<std::uint32_t>(image.row_bytes());
  if (const avifResult converted = avifImageRGBToYUV(yuv, &rgb); converted != AVIF_RESULT_OK)
    return fail(avifResultToString(converted));
  return picture;
}

Result<EncodedBytes> encode_avif(const AvifPicture& picture, const AvifOptions& options) {
  // A default-constructed or moved-from picture holds no planes.
  if (!picture.image_) return fail(avifResultToString(AVIF_RESULT_NO_CONTENT));
  std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) return fail(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY));
  const int threads =
      options.max_threads > 0 ? options.max_threads : static_cast<int>(usable_cores());
  encoder->maxThreads = threads;
  encoder->codecChoice = codec_choice(options.codec);
  encoder->speed = std::clamp(options.speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
  // Equal bounds leave the encoder a single quantizer, so quality fixes it outright; colour and
  // alpha are set apart.
  encoder->minQuantizer = encoder->maxQuantizer = avif_quantizer_for_quality(options.quality);
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha =
      avif_quantizer_for_quality(options.alpha_quality);

  AvifOutput output;
  if (const avifResult written =
          avifEncoderWrite(encoder.get(), picture.image_.get(), &output.data);
      written != AVIF_RESULT_OK)
    return fail(avifResultToString(written));
  // Copied out because output frees libavif's buffer when the function returns.
  return EncodedBytes(output.data.data, output.data.data + output.data.size);
}

Result<EncodedBytes> encode_avif(const Image& image, const AvifOptions& options) {
  QV_TRY_ASSIGN(const AvifPicture picture, import_avif_picture(image));
  return encode_avif(picture, options);
}

}  // namespace quorvane::imaging
