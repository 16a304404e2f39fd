/*
 * Turns JPEG bytes in memory into a grey or RGB image, or reads just its width and height. Both
 * entry points fill a read state on their own stack and pass it to `run`, which hooks up the error
 * handlers before `read_jpeg` makes its first libjpeg call. A libjpeg error jumps back to the top
 * of `read_jpeg`, while a breached limit returns normally with its own text; `run` turns either
 * into a failed result. The state's destructor then releases the decompressor.
 */
#include "imaging/codecs.hpp"
#include "imaging/jpeg_coefficients.hpp"
#include "imaging/jpeg_handles.hpp"

namespace quorvane::imaging::detail {
namespace {

struct JpegReadState {
  std::span<const std::uint8_t> bytes;
  const DecodeLimits* limits = nullptr;
  JpegErrorManager errors;
  jpeg_decompress_struct info{};
  bool created = false;
  bool header_only = false;
  std::string limit_error;
  Image image;
  std::vector<std::uint8_t> cmyk_row;
  CoefficientBuffers coefficients;  // freed after `info` is destroyed

  ~JpegReadState() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Adobe writes CMYK inverted (0 = full ink); files without its marker are
// taken as plain CMYK.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? in[c] : 255u - in[c];
      // Adding 127 rounds to the nearest value: with 128 for both `ink` and `k`, (16384 + 127) /
      // 255 gives 64.
      out[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

// All objects live in `state`, outside this frame, for libjpeg's long jump.
bool read_jpeg(JpegReadState& state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_decompress(&state.info);
  // Set only once creation has returned, so the destructor leaves alone a struct whose creation
  // failed.
  state.created = true;
  jpeg_mem_src(&state.info, state.bytes.data(), static_cast<unsigned long>(state.bytes.size()));
  jpeg_read_header(&state.info, TRUE);
  state.image.width = state.info.image_width;
  state.image.height = state.info.image_height;
  // Stops before the limits are read, as `jpeg_dimensions` leaves that pointer null.
  if (state.header_only) return true;
  state.coefficients.install(&state.info);
  // Comes before `jpeg_start_decompress`, so an oversized image is refused before the library sets
  // up its decoding buffers.
  if (auto checked = check_dimensions(state.image.width, state.image.height, *state.limits);
      !checked) {
    state.limit_error = checked.error();
    return false;
  }

  const J_COLOR_SPACE source = state.info.jpeg_color_space;
  const bool cmyk = source == JCS_CMYK || source == JCS_YCCK;
  if (cmyk) {
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so `cmyk_to_rgb` does the last
    // step.
    state.info.out_color_space = JCS_CMYK;
  } else if (source == JCS_GRAYSCALE) {
    state.info.out_color_space = JCS_GRAYSCALE;
  } else {
    state.info.out_color_space = JCS_EXT_RGB;
  }
  jpeg_start_decompress(&state.info);
  state.image.layout =
      state.info.out_color_space == JCS_GRAYSCALE ? PixelLayout::grey8 : PixelLayout::rgb8;
  if (auto checked = check_memory(state.image, *state.limits); !checked) {
    state.limit_error = checked.error();
    return false;
  }
  const std::size_t stride = state.image.row_bytes();
  state.image.pixels.resize(stride * state.image.height);
  // A CMYK row has four bytes a pixel and would overrun the three-byte RGB row, hence the separate
  // buffer.
  if (cmyk) state.cmyk_row.resize(std::size_t{state.image.width} * 4);
  while (state.info.output_scanline < state.info.output_height) {
    std::uint8_t* out = state.image.pixels.data() + stride * state.info.output_scanline;
    JSAMPROW row = cmyk ? state.cmyk_row.data() : out;
    jpeg_read_scanlines(&state.info, &row, 1);
    if (cmyk) cmyk_to_rgb(row, out, state.image.width, state.info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&state.info);
  return true;
}

Result<JpegReadState*> run(JpegReadState& state) {
  install_jpeg_errors(state.errors);
  state.info.err = &state.errors.base;
  if (!read_jpeg(state))
    return fail(state.limit_error.empty() ? state.errors.message : state.limit_error);
  return &state;
}

}  // namespace

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                          PixelBuffer storage) {
  JpegReadState state;
  state.image.pixels = std::move(storage);
  state.image.pixels.clear();
  state.bytes = bytes;
  state.limits = &limits;
  QV_TRY(run(state));
  return std::move(state.image);
}

Result<Dimensions> jpeg_dimensions(std::span<const std::uint8_t> bytes) {
  JpegReadState state;
  state.bytes = bytes;
  state.header_only = true;
  QV_TRY(run(state));
  return Dimensions{state.image.width, state.image.height};
}

}  // namespace quorvane::imaging::detail
