/*
 * Encodes an image as a non-interlaced PNG in memory, keeping its channel count and its 8- or
 * 16-bit samples. encode_png creates the libpng structs and write_png drives them, while on_write
 * collects the output in the shared PngWriteState. An error inside libpng is stored there by
 * on_error, which jumps back into write_png, and encode_png turns it into a failed result.
 */
#include <png.h>

#include <bit>
#include <csetjmp>
#include <string>

#include "imaging/encode.hpp"

namespace quorvane::imaging {
namespace {

struct PngWriteState {
  const Image* image = nullptr;
  EncodedBytes out;
  std::string error;
  std::vector<png_bytep> rows;
  png_structp png = nullptr;
  png_infop info = nullptr;

  // Accepts a half-built state: with a null `png`, libpng's destroy call does nothing.
  ~PngWriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
  static_cast<PngWriteState*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng hands over the file in pieces and in order, so appending them gives the complete PNG.
void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto& out = static_cast<PngWriteState*>(png_get_io_ptr(png))->out;
  out.insert(out.end(), data, data + length);
}

void on_flush(png_structp) {}

int colour_type(PixelLayout layout) {
  switch (channel_count(layout)) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    default:
      return PNG_COLOR_TYPE_RGBA;
  }
}

// All objects live in `state`, outside this frame, for libpng's long jump.
bool write_png(PngWriteState& state) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  const Image& image = *state.image;
  png_set_write_fn(state.png, &state, on_write, on_flush);
  const int depth = bytes_per_sample(image.layout) * 8;
  png_set_IHDR(state.png, state.info, image.width, image.height, depth, colour_type(image.layout),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(state.png, state.info);
  // PNG wants 16-bit samples big-endian. libpng swaps in its own copy of each row, so the image is
  // left unchanged.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(state.png);
  state.rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    state.rows[y] = const_cast<png_bytep>(image.pixels.data() + std::size_t{y} * image.row_bytes());
  png_write_image(state.png, state.rows.data());
  png_write_end(state.png, nullptr);
  return true;
}

}  // namespace

Result<EncodedBytes> encode_png(const Image& image) {
  PngWriteState state;
  state.image = &image;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (state.png) state.info = png_create_info_struct(state.png);
  if (!state.png || !state.info) return fail("Out of memory while writing PNG");
  if (!write_png(state)) return fail(state.error);
  return std::move(state.out);
}

}  // namespace quorvane::imaging
