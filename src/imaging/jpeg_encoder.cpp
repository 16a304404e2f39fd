/*
 * Compresses an 8-bit grey, RGB or RGBA image into JPEG bytes in memory. `encode_jpeg` checks the
 * layout and sets up the state with its error handlers, then `write_jpeg` feeds libjpeg one row at
 * a time, dropping any alpha on the way. A libjpeg error jumps back to the top of `write_jpeg` and
 * comes out as a failed result with the library's message.
 */
#include <algorithm>
#include <cstdlib>

#include "imaging/encode.hpp"
#include "imaging/jpeg_handles.hpp"

namespace quorvane::imaging {
namespace {

struct JpegWriteState {
  const Image* image = nullptr;
  int quality = 80;
  detail::JpegErrorManager errors;
  jpeg_compress_struct info{};
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> rgb_row;

  ~JpegWriteState() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

// All objects live in `state`, outside this frame, for libjpeg's long jump.
bool write_jpeg(JpegWriteState& state) {
  if (setjmp(state.errors.jump)) return false;
  const Image& image = *state.image;
  jpeg_create_compress(&state.info);
  state.created = true;
  jpeg_mem_dest(&state.info, &state.buffer, &state.size);
  state.info.image_width = image.width;
  state.info.image_height = image.height;
  const bool grey = image.layout == PixelLayout::grey8;
  state.info.input_components = grey ? 1 : 3;
  state.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGB;
  // Depends on `in_color_space`, which must be set by now. It also loads default quantisation
  // tables, so the quality has to be set after it.
  jpeg_set_defaults(&state.info);
  jpeg_set_quality(&state.info, state.quality, TRUE);
  jpeg_start_compress(&state.info, TRUE);
  const bool drop_alpha = image.layout == PixelLayout::rgba8;
  if (drop_alpha) state.rgb_row.resize(std::size_t{image.width} * 3);
  while (state.info.next_scanline < state.info.image_height) {
    const std::uint8_t* in =
        image.pixels.data() + std::size_t{state.info.next_scanline} * image.row_bytes();
    // libjpeg's row type is not const, though the compressor only reads the samples.
    JSAMPROW row = const_cast<JSAMPROW>(in);
    if (drop_alpha) {
      // For x = 2, source bytes 8 to 10 go to 6 to 8, and byte 11, the alpha, is skipped.
      for (std::size_t x = 0; x < image.width; ++x)
        for (std::size_t c = 0; c < 3; ++c) state.rgb_row[x * 3 + c] = in[x * 4 + c];
      row = state.rgb_row.data();
    }
    jpeg_write_scanlines(&state.info, &row, 1);
  }
  jpeg_finish_compress(&state.info);
  return true;
}

}  // namespace

Result<EncodedBytes> encode_jpeg(const Image& image, int quality) {
  const bool accepted = image.layout == PixelLayout::grey8 || is_rgb8_or_rgba8(image.layout);
  if (!accepted) return fail("JPEG encoder takes 8-bit grey, RGB or RGBA pixels");
  JpegWriteState state;
  state.image = &image;
  state.quality = std::clamp(quality, 1, 100);
  detail::install_jpeg_errors(state.errors);
  state.info.err = &state.errors.base;
  if (!write_jpeg(state)) return fail(state.errors.message);
  return EncodedBytes(state.buffer, state.buffer + state.size);
}

}  // namespace quorvane::imaging
