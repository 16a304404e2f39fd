#include <webp/encode.h>

#include <algorithm>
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
  auto* bytes = static_cast<EncodedBytes*>(picture->custom_ptr);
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
  if (image.width > webp_max_side || image.height > webp_max_side)
    return fail(std::string(webp_failure_prefix) + reason(VP8_ENC_ERROR_BAD_DIMENSION));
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
  picture.writer = nullptr;
  picture.custom_ptr = nullptr;
  if (!written) return fail_with(picture);
  return encoded;
}

Result<WebPConfig> lossy_config(float quality, WebpThreads threads) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(std::string(webp_failure_prefix) + "Version mismatch");
  config.quality = std::clamp(quality, 0.0f, 100.0f);
  config.thread_level = threads == WebpThreads::two ? 1 : 0;
  return config;
}

}  // namespace

std::uint64_t yuv420_bytes(std::uint32_t width, std::uint32_t height, bool alpha) {
  const std::uint64_t luma = std::uint64_t{width} * height;
  const std::uint64_t chroma = std::uint64_t{(width + 1) / 2} * ((height + 1) / 2);
  return luma + 2 * chroma + (alpha ? luma : 0);
}

WebpPicture::WebpPicture() = default;
WebpPicture::WebpPicture(WebpPicture&&) noexcept = default;
WebpPicture& WebpPicture::operator=(WebpPicture&&) noexcept = default;
WebpPicture::~WebpPicture() {
  if (picture_) WebPPictureFree(picture_.get());
}

Result<WebpPicture> import_webp_picture(const Image& image) {
  WebpPicture converted;
  converted.picture_ = std::make_unique<WebPPicture>();
  if (!WebPPictureInit(converted.picture_.get()))
    return fail(std::string(webp_failure_prefix) + "Version mismatch");
  QV_TRY(import_into(*converted.picture_, image, false));
  return converted;
}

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
  QV_TRY(import_into(owned.picture, image, true));
  return encode_picture(owned.picture, config);
}

}  // namespace quorvane::imaging
