// Multi-scan JPEGs hold the whole image's coefficients while they decode; the
// decoder keeps them in buffers of its own, and must read every scan into them
// exactly as libjpeg's own memory manager would.

#include <gtest/gtest.h>

#include <cstdio>
// jpeglib.h needs the two headers above first.
#include <jpeglib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/transform.hpp"
#include "media_fixtures.hpp"

namespace quorvane::imaging {
namespace {

using media::testing::fixture_bytes;

struct Failure {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
};

[[noreturn]] void jump_back(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

// A progressive JPEG of `image` (rgb8 or grey8), its chroma at
// `chroma_step` × `chroma_step` pixels a sample.
std::vector<std::uint8_t> progressive_jpeg(const Image& image, int chroma_step) {
  jpeg_compress_struct info{};
  Failure failure;
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = jump_back;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    ADD_FAILURE() << "the test's encoder failed";
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  const bool grey = image.layout == PixelLayout::grey8;
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  if (!grey) {
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = chroma_step;
    for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(image.pixels.data()) +
                   std::size_t{info.next_scanline} * image.row_bytes();
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The pixels libjpeg gives with its own memory manager, in the decoder's
// output layouts.
std::vector<std::uint8_t> libjpeg_pixels(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct info{};
  Failure failure;
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = jump_back;
  std::vector<std::uint8_t> pixels;
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    ADD_FAILURE() << "libjpeg failed on the test's file";
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space != JCS_GRAYSCALE) info.out_color_space = JCS_EXT_RGB;
  jpeg_start_decompress(&info);
  const std::size_t stride = std::size_t{info.output_width} * info.output_components;
  pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

Image scaled_photo(std::uint32_t width, std::uint32_t height) {
  auto photo = decode_image(fixture_bytes("photo.png"));
  EXPECT_TRUE(photo);
  auto scaled = resize_lanczos3(to_rgb8_or_rgba8(*photo), width, height);
  EXPECT_TRUE(scaled);
  return scaled ? *scaled : Image{};
}

Image grey_of(const Image& rgb) {
  Image grey{rgb.width, rgb.height, PixelLayout::grey8, {}};
  grey.pixels.resize(std::size_t{rgb.width} * rgb.height);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = rgb.pixels[i * 3 + 1];
  return grey;
}

TEST(JpegDecode, ProgressiveScansGiveLibjpegsOwnPixels) {
  // Large enough for coefficient buffers of several huge pages, with odd
  // sides so that the last block row and column are partial.
  const Image photo = scaled_photo(2001, 1333);
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"the fixture", fixture_bytes("progressive.jpg")},
      {"4:2:0", progressive_jpeg(photo, 2)},
      {"4:4:4", progressive_jpeg(photo, 1)},
      {"grey", progressive_jpeg(grey_of(photo), 1)},
  };
  for (const auto& c : cases) {
    auto decoded = decode_image(c.bytes);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_TRUE(std::vector<std::uint8_t>(decoded->pixels.begin(), decoded->pixels.end()) ==
                libjpeg_pixels(c.bytes))
        << c.name;
  }
}

TEST(JpegDecode, TruncatedProgressiveFileFails) {
  const auto whole = progressive_jpeg(scaled_photo(640, 480), 2);
  for (const std::size_t kept : {whole.size() / 2, whole.size() - 10}) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(kept));
    EXPECT_FALSE(decode_image(cut)) << kept << " of " << whole.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvane::imaging
