// PNG through libpng's low-level API: the simplified API would reduce 16-bit
// images to 8 bits and apply gamma, and we keep both as they are stored.

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imaging/codecs.hpp"

namespace quorvane::imaging::detail {
namespace {

// Holds everything one decode allocates. libpng keeps this object's address as both its error and
// its read pointer, so it must not move while `png` lives.
struct PngReadState {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  std::string error;
  const DecodeLimits* limits = nullptr;
  Image image;
  std::vector<png_bytep> rows;
  png_structp png = nullptr;
  png_infop info = nullptr;

  // Runs on each way out of decode_png, also when creating either struct failed: with a null
  // `png`, libpng's destroy call does nothing.
  ~PngReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng requires that an error handler does not return. The message is copied first because it
// may lie in a buffer that the jump abandons.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  state->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  // `offset` grows only after this check, so the subtraction cannot wrap. With 100 bytes and
  // `offset` 96, a request for 8 finds 4 left, and png_error jumps away before the copy.
  if (state->bytes.size() - state->offset < length) png_error(png, "PNG file is truncated");
  std::memcpy(out, state->bytes.data() + state->offset, length);
  state->offset += length;
}

// Expects the channels and depth left after the transforms, when the depth is 8 or 16. A 16-bit
// grey image with tRNS arrives as 2 channels and becomes grey_alpha16.
PixelLayout layout_for(int channels, int bit_depth) {
  const bool wide = bit_depth == 16;
  switch (channels) {
    case 1:
      return wide ? PixelLayout::grey16 : PixelLayout::grey8;
    case 2:
      return wide ? PixelLayout::grey_alpha16 : PixelLayout::grey_alpha8;
    case 3:
      return wide ? PixelLayout::rgb16 : PixelLayout::rgb8;
    default:
      return wide ? PixelLayout::rgba16 : PixelLayout::rgba8;
  }
}

// Every object lives in `state`, outside this frame, so that the long jump of
// libpng's error handler leaves nothing half-destroyed here.
bool read_png(PngReadState& state) {
  // A png_error in the calls below lands here a second time with a non-zero value, after on_error
  // has filled `state.error`.
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_read_fn(state.png, &state, on_read);
  png_read_info(state.png, state.info);

  const png_uint_32 width = png_get_image_width(state.png, state.info);
  const png_uint_32 height = png_get_image_height(state.png, state.info);
  // png_read_info stops before the pixel data, so an image over the limits is refused before its
  // rows are decompressed.
  if (auto checked = check_dimensions(width, height, *state.limits); !checked) {
    state.error = checked.error();
    return false;
  }
  const int color_type = png_get_color_type(state.png, state.info);
  const int bit_depth = png_get_bit_depth(state.png, state.info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
  if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
  // Scales the samples as well as unpacking them: a 2-bit 3 becomes 255, not 3.
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
  // PNG stores 16-bit samples big-endian; the swap gives them the machine's own order.
  if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(state.png);
  png_set_interlace_handling(state.png);
  // From here the getters describe the transformed rows, so the layout must be read after this
  // call: a 4-bit palette image without tRNS changes from 1 channel of 4 bits to 3 of 8.
  png_read_update_info(state.png, state.info);

  state.image.width = width;
  state.image.height = height;
  state.image.layout =
      layout_for(png_get_channels(state.png, state.info), png_get_bit_depth(state.png, state.info));
  const std::size_t stride = state.image.row_bytes();
  // libpng writes its own row size through each row pointer, while the pointers stand `stride`
  // apart. A mismatch would overrun a row.
  if (png_get_rowbytes(state.png, state.info) != stride)
    png_error(state.png, "Unexpected PNG row size");
  if (auto checked = check_memory(state.image, *state.limits); !checked) {
    state.error = checked.error();
    return false;
  }
  state.image.pixels.resize(stride * height);
  state.rows.resize(height);
  // The pointers lead into `pixels`, which must not be resized again until png_read_image is done.
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = state.image.pixels.data() + stride * y;
  png_read_image(state.png, state.rows.data());
  return true;
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                         PixelBuffer storage) {
  PngReadState state;
  state.image.pixels = std::move(storage);
  state.image.pixels.clear();
  state.bytes = bytes;
  state.limits = &limits;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (state.png) state.info = png_create_info_struct(state.png);
  if (!state.png || !state.info) return fail("Out of memory while reading PNG");
  if (!read_png(state)) return fail(state.error);
  // A member of a local is not moved by a plain return; without std::move the pixels would be
  // copied.
  return std::move(state.image);
}

Result<Dimensions> png_dimensions(std::span<const std::uint8_t> bytes) {
  // Signature, chunk length, "IHDR", then width and height as big-endian words.
  constexpr std::size_t header_end = 24;
  if (bytes.size() < header_end || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return fail("PNG header is missing or damaged");
  auto word = [&](std::size_t at) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit an int. Bytes 00 00 03 20 give 3 × 256 + 32 = 800.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
  };
  return Dimensions{word(16), word(20)};
}

}  // namespace quorvane::imaging::detail
