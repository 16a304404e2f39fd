/*
 * Encodes images as WebP, lossy from YUV 4:2:0 planes or lossless from ARGB. A lossy picture can
 * be made at once by import_webp_picture, or by start_webp_picture followed by convert_rows for
 * each band of rows; the bands must cover the picture before encode_webp is called. Planes made by
 * start_webp_picture belong to the WebpPicture, while those of a whole-image import belong to
 * libwebp. Both kinds of encoding end in encode_picture, which gathers the output, and failures
 * carry one common prefix.
 */
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/encode.hpp"

namespace quorvane::imaging {
namespace {

constexpr const char* webp_failure_prefix = "WebP encoder creation failed: ";

const char* reason(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "Out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "Null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "Invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "Bad dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "Partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "Bad write";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "File too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "User abort";
    default:
      return "Unknown error";
  }
}

// The encoder's output goes straight into the answer, with no second copy.
int append_output(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  // `custom_ptr` is set by encode_picture and is valid only during its WebPEncode call.
  auto* bytes = static_cast<EncodedBytes*>(picture->custom_ptr);
  // An exception must not pass through libwebp's C frames, so running out of memory becomes a
  // return value.
  try {
    bytes->insert(bytes->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return 0;  // the encoder reports a bad write
  }
  return 1;
}

Result<EncodedBytes> fail_with(const WebPPicture& picture) {
  return fail(std::string(webp_failure_prefix) + reason(picture.error_code));
}

// Fills `picture` (initialised) from `image`: YUV planes for the lossy encoder,
// ARGB for the lossless one.
Status import_into(WebPPicture& picture, const Image& image, bool argb) {
  if (!is_rgb8_or_rgba8(image.layout))
    return fail(std::string(webp_failure_prefix) + "Unimplemented");
  // Checked on the unsigned values, before the casts to int below.
  if (image.width > webp_max_side || image.height > webp_max_side)
    return fail(std::string(webp_failure_prefix) + reason(VP8_ENC_ERROR_BAD_DIMENSION));
  // Must be set before the import, which reads it to decide whether to fill ARGB or YUV planes.
  picture.use_argb = argb;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.row_bytes());
  const int imported = image.layout == PixelLayout::rgba8
                           ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                           : WebPPictureImportRGB(&picture, image.pixels.data(), stride);
  if (!imported) return fail(std::string(webp_failure_prefix) + reason(picture.error_code));
  return {};
}

Result<EncodedBytes> encode_picture(WebPPicture& picture, const WebPConfig& config) {
  EncodedBytes encoded;
  picture.writer = append_output;
  picture.custom_ptr = &encoded;
  const int written = WebPEncode(&config, &picture);
  // `encoded` is a local, so the picture, which outlives this call, must not keep a pointer to it.
  picture.writer = nullptr;
  picture.custom_ptr = nullptr;
  if (!written) return fail_with(picture);
  return encoded;
}

Result<WebPConfig> lossy_config(float quality, WebpThreads threads) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(std::string(webp_failure_prefix) + "Version mismatch");
  // Out-of-range qualities are pulled to the nearest end, so 120 encodes as 100 rather than
  // failing.
  config.quality = std::clamp(quality, 0.0f, 100.0f);
  config.thread_level = threads == WebpThreads::two ? 1 : 0;
  return config;
}

}  // namespace

// Odd sides round up, since a chroma sample covers up to 2 × 2 pixels. For 5 × 3, luma is 15 and
// each chroma plane 3 × 2 = 6, so 27 bytes, or 42 with an alpha plane. The 64-bit product keeps
// large sides from overflowing.
std::uint64_t yuv420_bytes(std::uint32_t width, std::uint32_t height, bool alpha) {
  const std::uint64_t luma = std::uint64_t{width} * height;
  const std::uint64_t chroma = std::uint64_t{(width + 1) / 2} * ((height + 1) / 2);
  return luma + 2 * chroma + (alpha ? luma : 0);
}

WebpPicture::WebpPicture() = default;
WebpPicture::WebpPicture(WebpPicture&&) noexcept = default;
WebpPicture& WebpPicture::operator=(WebpPicture&&) noexcept = default;
WebpPicture::~WebpPicture() {
  // A moved-from picture has a null `picture_`. For one made by start_webp_picture this call
  // leaves the planes alone, since libwebp did not allocate them.
  if (picture_) WebPPictureFree(picture_.get());
}

std::uint32_t webp_conversion_rows(std::uint32_t width) {
  // glibc considers trimming its heap only when a block of 64 KiB or more is
  // freed; the scratch planes stay below that.
  constexpr std::uint64_t small_block = 60 << 10;
  const std::uint64_t pair = 3 * std::uint64_t{std::max(width, 1u)};  // two rows of Y, U and V
  // The answer is even and at least 2, as convert_rows needs for each band but the last. At width
  // 1000 a row pair takes 3000 bytes, 61440 / 3000 gives 20 pairs, hence 40 rows; at width 30000
  // no pair fits and the minimum of one pair gives 2.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, small_block / pair)) * 2;
}

Result<WebpPicture> start_webp_picture(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > webp_max_side || height > webp_max_side)
    return fail(std::string(webp_failure_prefix) + reason(VP8_ENC_ERROR_BAD_DIMENSION));
  WebpPicture started;
  // On the heap, the WebPPicture keeps its address when the WebpPicture around it is moved.
  started.picture_ = std::make_unique<WebPPicture>();
  WebPPicture& picture = *started.picture_;
  if (!WebPPictureInit(&picture)) return fail(std::string(webp_failure_prefix) + "Version mismatch");
  // One buffer holds Y, then U, then V. For 5 × 3, U starts at byte 15 and V at byte 21.
  started.planes_.resize(yuv420_bytes(width, height, false));
  const std::size_t luma = std::size_t{width} * height;
  const std::uint32_t chroma_width = (width + 1) / 2;
  const std::size_t chroma = std::size_t{chroma_width} * ((height + 1) / 2);
  // A picture whose planes libwebp does not own: it reads them and frees
  // nothing of them.
  picture.use_argb = 0;
  picture.colorspace = WEBP_YUV420;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.y = started.planes_.data();
  picture.u = picture.y + luma;
  picture.v = picture.u + chroma;
  picture.y_stride = static_cast<int>(width);
  picture.uv_stride = static_cast<int>(chroma_width);
  return started;
}

// Converts one band of RGB rows and writes it to its place in the planes. It changes nothing else
// in the picture, so bands that do not overlap touch separate bytes and may arrive in any order.
Status WebpPicture::convert_rows(std::uint32_t first_row, std::uint32_t count,
                                 const std::uint8_t* rgb, std::size_t stride) {
  // A chroma row spans two pixel rows, so a band must start on an even row and hold an even count
  // unless it ends the picture. With height 7, rows 0 to 2 are refused but rows 4 to 6 are
  // accepted.
  if (!picture_ || planes_.empty() || count == 0 || first_row % 2 != 0 ||
      first_row + count > static_cast<std::uint32_t>(picture_->height) ||
      (count % 2 != 0 && first_row + count != static_cast<std::uint32_t>(picture_->height)))
    return fail(std::string(webp_failure_prefix) + "Null parameter");
  // libwebp converts the band into planes of its own, which are copied into
  // place: its conversion is the one the encoder's own import makes, a row
  // pair at a time.
  struct Owned {
    WebPPicture picture{};
    // Frees the planes libwebp allocated for the band on each return below.
    ~Owned() { WebPPictureFree(&picture); }
  } band;
  if (!WebPPictureInit(&band.picture))
    return fail(std::string(webp_failure_prefix) + "Version mismatch");
  band.picture.use_argb = 0;
  band.picture.width = picture_->width;
  band.picture.height = static_cast<int>(count);
  if (!WebPPictureImportRGB(&band.picture, rgb, static_cast<int>(stride)))
    return fail(std::string(webp_failure_prefix) + reason(band.picture.error_code));
  const auto width = static_cast<std::size_t>(picture_->width);
  // Copied row by row because libwebp picks the stride of the band's planes, which may differ from
  // the width.
  for (std::uint32_t row = 0; row < count; ++row)
    std::memcpy(picture_->y + (first_row + row) * width,
                band.picture.y + row * static_cast<std::size_t>(band.picture.y_stride), width);
  const auto chroma_width = static_cast<std::size_t>(picture_->uv_stride);
  // The count rounds up for a last odd row: `first_row` 4 with `count` 3 fills chroma rows 2 and
  // 3.
  for (std::uint32_t row = 0; row < (count + 1) / 2; ++row) {
    const std::size_t to = (first_row / 2 + row) * chroma_width;
    const std::size_t from = row * static_cast<std::size_t>(band.picture.uv_stride);
    std::memcpy(picture_->u + to, band.picture.u + from, chroma_width);
    std::memcpy(picture_->v + to, band.picture.v + from, chroma_width);
  }
  return {};
}

Result<WebpPicture> import_webp_picture(const Image& image) {
  if (image.layout == PixelLayout::rgb8 && image.width <= webp_max_side &&
      image.height <= webp_max_side && image.width > 0 && image.height > 0) {
    QV_TRY_ASSIGN(WebpPicture converted, start_webp_picture(image.width, image.height));
    const std::uint32_t rows = webp_conversion_rows(image.width);
    // `rows` is even, so each band starts on an even row and only the last may be odd: 101 rows at
    // 40 a time give 40, 40 and 21.
    for (std::uint32_t row = 0; row < image.height; row += rows)
      QV_TRY(converted.convert_rows(row, std::min(rows, image.height - row),
                                    image.pixels.data() + row * image.row_bytes(),
                                    image.row_bytes()));
    return converted;
  }
  // Alpha decides the picture's layout from every row at once: libwebp
  // converts such an image whole.
  WebpPicture converted;
  // libwebp allocates these planes itself, so `planes_` stays unfilled and convert_rows cannot be
  // used on the result.
  converted.picture_ = std::make_unique<WebPPicture>();
  if (!WebPPictureInit(converted.picture_.get()))
    return fail(std::string(webp_failure_prefix) + "Version mismatch");
  QV_TRY(import_into(*converted.picture_, image, false));
  return converted;
}

// The picture is not const because encode_picture sets its writer for the call; two threads must
// not encode the same picture at once.
Result<EncodedBytes> encode_webp(WebpPicture& picture, float quality, WebpThreads threads) {
  if (!picture.picture_) return fail(std::string(webp_failure_prefix) + "Null parameter");
  QV_TRY_ASSIGN(const WebPConfig config, lossy_config(quality, threads));
  return encode_picture(*picture.picture_, config);
}

Result<EncodedBytes> encode_webp(const Image& image, float quality, WebpThreads threads) {
  QV_TRY_ASSIGN(WebpPicture picture, import_webp_picture(image));
  return encode_webp(picture, quality, threads);
}

Result<EncodedBytes> encode_webp_lossless(const Image& image) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(std::string(webp_failure_prefix) + "Version mismatch");
  config.lossless = 1;
  struct Owned {
    WebPPicture picture{};
    ~Owned() { WebPPictureFree(&picture); }
  } owned;
  if (!WebPPictureInit(&owned.picture))
    return fail(std::string(webp_failure_prefix) + "Version mismatch");
  // Lossless encoding needs the ARGB import: going through YUV would already have lost colour
  // detail.
  QV_TRY(import_into(owned.picture, image, true));
  return encode_picture(owned.picture, config);
}

}  // namespace quorvane::imaging
