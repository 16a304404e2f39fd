#include <webp/encode.h>

#include <algorithm>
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

struct Picture {
  WebPPicture picture{};
  ~Picture() { WebPPictureFree(&picture); }
};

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

Result<EncodedBytes> encode(const Image& image, WebPConfig& config) {
  if (!is_rgb8_or_rgba8(image.layout))
    return fail(std::string(webp_failure_prefix) + "Unimplemented");
  if (image.width > webp_max_side || image.height > webp_max_side)
    return fail(std::string(webp_failure_prefix) + reason(VP8_ENC_ERROR_BAD_DIMENSION));
  Picture state;
  if (!WebPPictureInit(&state.picture))
    return fail(std::string(webp_failure_prefix) + "Version mismatch");
  state.picture.use_argb = config.lossless;
  state.picture.width = static_cast<int>(image.width);
  state.picture.height = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.row_bytes());
  const int imported = image.layout == PixelLayout::rgba8
                           ? WebPPictureImportRGBA(&state.picture, image.pixels.data(), stride)
                           : WebPPictureImportRGB(&state.picture, image.pixels.data(), stride);
  if (!imported) return fail(std::string(webp_failure_prefix) + reason(state.picture.error_code));
  EncodedBytes encoded;
  state.picture.writer = append_output;
  state.picture.custom_ptr = &encoded;
  if (!WebPEncode(&config, &state.picture))
    return fail(std::string(webp_failure_prefix) + reason(state.picture.error_code));
  return encoded;
}

}  // namespace

Result<EncodedBytes> encode_webp(const Image& image, float quality, WebpThreads threads) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(std::string(webp_failure_prefix) + "Version mismatch");
  config.quality = std::clamp(quality, 0.0f, 100.0f);
  config.thread_level = threads == WebpThreads::two ? 1 : 0;
  return encode(image, config);
}

Result<EncodedBytes> encode_webp_lossless(const Image& image) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail(std::string(webp_failure_prefix) + "Version mismatch");
  config.lossless = 1;
  return encode(image, config);
}

}  // namespace quorvane::imaging
