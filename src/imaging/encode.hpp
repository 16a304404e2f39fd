#pragma once
// Encoders into memory. Each answers the encoded bytes or its error text.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/image.hpp"
#include "support/result.hpp"

struct WebPPicture;
struct avifImage;

namespace quorvane::imaging {

using EncodedBytes = std::vector<std::uint8_t>;

// The largest side a WebP image can have.
inline constexpr std::uint32_t webp_max_side = 16383;

// Whether libwebp may run its analysis pass and the alpha plane on a second
// thread. The bytes written are the same either way; the second thread only
// pays where a core would otherwise be idle.
enum class WebpThreads : std::uint8_t { one, two };

// Lossy WebP at `quality` (0 to 100, clamped), libwebp's default configuration
// otherwise (method 4, alpha compressed). Takes 8-bit RGB or RGBA only; fails
// with "WebP encoder creation failed: " and the reason ("Unimplemented" for any
// other layout).
Result<EncodedBytes> encode_webp(const Image& image, float quality,
                                 WebpThreads threads = WebpThreads::two);

// The bytes of the 4:2:0 planes an encoder converts an image of `width` ×
// `height` into before it encodes (a full-resolution alpha plane when `alpha`):
// what a picture below holds, known before it is made.
std::uint64_t yuv420_bytes(std::uint32_t width, std::uint32_t height, bool alpha);

// An image converted into the planes libwebp's lossy encoder reads. Converting
// apart from encoding lets a caller free the 8-bit pixels once converted, before
// the long encode; encode_webp on the picture writes the same bytes as on the
// image.
class WebpPicture {
 public:
  WebpPicture();
  WebpPicture(WebpPicture&&) noexcept;
  WebpPicture& operator=(WebpPicture&&) noexcept;
  ~WebpPicture();

  // For a picture from start_webp_picture: converts rows [first_row,
  // first_row + count) of 8-bit RGB pixels (`stride` bytes a row) into its
  // planes. Rows are converted in pairs, each pair on its own, so bands may
  // be converted in any order and from several threads at once as long as
  // each starts on an even row and holds an even count, but for the picture's
  // last row. Fails with "WebP encoder creation failed: " and the reason.
  Status convert_rows(std::uint32_t first_row, std::uint32_t count, const std::uint8_t* rgb,
                      std::size_t stride);

 private:
  friend Result<WebpPicture> import_webp_picture(const Image& image);
  friend Result<WebpPicture> start_webp_picture(std::uint32_t width, std::uint32_t height);
  friend Result<EncodedBytes> encode_webp(WebpPicture& picture, float quality, WebpThreads threads);
  std::unique_ptr<WebPPicture> picture_;
  // The planes when they are this program's (huge pages for a photo, which
  // the kernel supplies far faster than libwebp's own block page by page).
  PixelBuffer planes_;
};

// Converts 8-bit RGB or RGBA. Fails as encode_webp does for the image.
Result<WebpPicture> import_webp_picture(const Image& image);

// An RGB picture of `width` × `height` whose rows are yet to be converted
// with convert_rows; encode it once every row is. Fails as encode_webp does
// for an image of that size.
Result<WebpPicture> start_webp_picture(std::uint32_t width, std::uint32_t height);

// The rows convert_rows best takes at once for a picture `width` wide, where
// the caller may choose: an even count whose scratch planes stay small enough
// to be reused from the heap call after call rather than given back to the
// system and faulted in anew.
std::uint32_t webp_conversion_rows(std::uint32_t width);

// Encodes a converted picture as encode_webp above; fails with its texts.
Result<EncodedBytes> encode_webp(WebpPicture& picture, float quality,
                                 WebpThreads threads = WebpThreads::two);

// Lossless WebP, with the same layouts and failures.
Result<EncodedBytes> encode_webp_lossless(const Image& image);

// Baseline JPEG at `quality` clamped to 1 to 100. Takes grey8, rgb8 and rgba8
// (alpha is dropped: JPEG has none); fails with the encoder's text otherwise.
Result<EncodedBytes> encode_jpeg(const Image& image, int quality);

// PNG of any layout, at the library's default compression.
Result<EncodedBytes> encode_png(const Image& image);

// The AV1 encoders Debian's libavif is built with.
enum class AvifCodec { aom, svt, rav1e };

struct AvifOptions {
  int speed = 4;           // 0 slowest to 10 fastest
  int quality = 80;        // colour planes, 0 to 100
  int alpha_quality = 80;  // alpha plane, 0 to 100
  int max_threads = 0;     // the encoder's own threads; 0 means the core count
  // libaom: on photos of the kinds people upload, at speed 4 and quality 80,
  // rav1e took about 5 times its processor time and SVT-AV1 8 times (and
  // gigabytes of memory, with only even sides taken), for about the same
  // quality per byte; the table is in bench/media/README.md.
  AvifCodec codec = AvifCodec::aom;
};

// AVIF (8-bit, 4:2:0, tagged sRGB: colour primaries 1, transfer 13, matrix 6)
// through libavif's AV1 encoder. libavif here has no
// quality setting, so quality maps onto its quantizer range (80 gives 13).
// Takes 8-bit RGB or RGBA; fails with libavif's text.
Result<EncodedBytes> encode_avif(const Image& image, const AvifOptions& options = {});

// An image converted into the tagged 4:2:0 planes of encode_avif, for the same
// reason as WebpPicture; encode_avif on it writes the same bytes as on the image.
class AvifPicture {
 public:
  AvifPicture();
  AvifPicture(AvifPicture&&) noexcept;
  AvifPicture& operator=(AvifPicture&&) noexcept;
  ~AvifPicture();

 private:
  friend Result<AvifPicture> import_avif_picture(const Image& image);
  friend Result<EncodedBytes> encode_avif(const AvifPicture& picture, const AvifOptions& options);
  struct Deleter {
    void operator()(avifImage* image) const;
  };
  std::unique_ptr<avifImage, Deleter> image_;
};

// Converts 8-bit RGB or RGBA. Fails as encode_avif does for the image.
Result<AvifPicture> import_avif_picture(const Image& image);

// Encodes a converted picture as encode_avif above; fails with libavif's text.
Result<EncodedBytes> encode_avif(const AvifPicture& picture, const AvifOptions& options = {});

// The quantizer (0 best to 63 worst) standing for `quality` (0 to 100).
int avif_quantizer_for_quality(int quality);

// About the most memory the AV1 encoder holds of its own while encode_avif
// encodes a picture of `width` × `height` (its input not counted), a little
// above what libaom 3.6 was seen to hold at speed 4 with 1 to 8 threads: 210
// to 215 MiB for 12 megapixels, 33 to 37 MiB for one, 7 to 9 MiB for a tenth
// of one. With `alpha` the alpha plane's encoder is held beside the colour's.
std::uint64_t avif_encoder_bytes(std::uint32_t width, std::uint32_t height, bool alpha);

}  // namespace quorvane::imaging
