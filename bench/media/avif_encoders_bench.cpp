// The AV1 encoders libavif offers, on the very inputs the pipeline's AVIF
// variants are made from, one process per encoder so that each peak is its own.
//   avif_encoders_bench FOLDER aom|svt|rav1e [SIZE_CODES]
// For every .jpg, .png and .webp in FOLDER: each variant's pixels (the area
// rule, Lanczos3; SIZE_CODES such as "4123", default all four) are made
// beforehand, untimed, cut to even sides (SVT-AV1 takes no odd side), then
// encoded at the pipeline's speed and quality, largest first, on as many
// threads as the pipeline runs encoders. Prints one JSON line: wall and
// processor milliseconds of the encodes, peak resident memory, the bytes
// written and the mean SSIM of each decoded variant's luma against its input.

#include <avif/avif.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "imaging/encode.hpp"
#include "imaging/transform.hpp"
#include "media/asset_names.hpp"
#include "media/optimization_settings.hpp"
#include "media/variant_creator.hpp"
#include "media/variant_steps.hpp"

namespace img = quorvane::imaging;
namespace media = quorvane::media;

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// BT.601 luma of 8-bit RGB or RGBA, as the encoders' own matrix gives it.
std::vector<float> luma_of(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                           std::size_t stride, unsigned channels) {
  std::vector<float> luma(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = pixels + y * stride + x * channels;
      luma[std::size_t{y} * width + x] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
  return luma;
}

// Mean SSIM over 8 × 8 windows, 4 pixels apart.
double ssim(const std::vector<float>& a, const std::vector<float>& b, std::uint32_t width,
            std::uint32_t height) {
  constexpr double c1 = 6.5025, c2 = 58.5225;  // (0.01 · 255)², (0.03 · 255)²
  double total = 0;
  std::size_t windows = 0;
  for (std::uint32_t y = 0; y + 8 <= height; y += 4)
    for (std::uint32_t x = 0; x + 8 <= width; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (std::uint32_t j = 0; j < 8; ++j)
        for (std::uint32_t i = 0; i < 8; ++i) {
          const double va = a[std::size_t{y + j} * width + x + i];
          const double vb = b[std::size_t{y + j} * width + x + i];
          sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
        }
      const double n = 64, ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  return windows ? total / static_cast<double>(windows) : 1.0;
}

double ssim_of_encoded(const img::EncodedBytes& encoded, const img::Image& input) {
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* decoded = avifImageCreateEmpty();
  double score = 0;
  if (avifDecoderReadMemory(decoder, decoded, encoded.data(), encoded.size()) == AVIF_RESULT_OK) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoded);
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    if (avifImageYUVToRGB(decoded, &rgb) == AVIF_RESULT_OK) {
      const unsigned channels = input.layout == img::PixelLayout::rgba8 ? 4 : 3;
      score = ssim(
          luma_of(input.pixels.data(), input.width, input.height, input.row_bytes(), channels),
          luma_of(rgb.pixels, rgb.width, rgb.height, rgb.rowBytes, 3), input.width, input.height);
    }
    avifRGBImageFreePixels(&rgb);
  }
  avifImageDestroy(decoded);
  avifDecoderDestroy(decoder);
  return score;
}

// The variant's pixels with its last column and row dropped where odd.
img::Image even_sided(img::Image image) {
  const std::uint32_t width = image.width & ~1u, height = image.height & ~1u;
  if (width == image.width && height == image.height) return image;
  const std::size_t channels = image.layout == img::PixelLayout::rgba8 ? 4 : 3;
  img::Image cut{width, height, image.layout, {}};
  cut.pixels.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(cut.pixels.data() + y * width * channels,
                image.pixels.data() + y * image.row_bytes(), width * channels);
  return cut;
}

bool is_photo(const std::filesystem::path& path) {
  const auto extension = path.extension();
  return extension == ".jpg" || extension == ".png" || extension == ".webp";
}

double milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

double processor_milliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER aom|svt|rav1e [SIZE_CODES]\n", argv[0]);
    return 2;
  }
  img::AvifOptions options = media::detail::avif_options;
  if (std::strcmp(argv[2], "svt") == 0) options.codec = img::AvifCodec::svt;
  if (std::strcmp(argv[2], "rav1e") == 0) options.codec = img::AvifCodec::rav1e;
  const std::string codes = argc == 4 ? argv[3] : "4123";
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
    if (is_photo(entry.path())) photos.push_back(entry.path());
  std::ranges::sort(photos);
  std::vector<img::Image> inputs;
  for (const auto& photo : photos) {
    auto original = media::detail::decode_original(read_file(photo));
    if (!original) return std::fprintf(stderr, "%s\n", original.error().c_str()), 1;
    for (const char code : codes) {
      const auto plan =
          media::detail::plan_variant(*original, code - '0', media::target_format::avif, {});
      auto scaled = img::resize_lanczos3(*original, plan.pixels.width, plan.pixels.height,
                                         {.reducing_gap = media::detail::reducing_gap});
      if (!scaled) return std::fprintf(stderr, "%s\n", scaled.error().c_str()), 1;
      inputs.push_back(even_sided(std::move(*scaled)));
    }
  }
  std::ranges::stable_sort(inputs, std::ranges::greater{}, [](const img::Image& image) {
    return std::uint64_t{image.width} * image.height;
  });
  std::vector<img::EncodedBytes> outputs(inputs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const double cpu_before = processor_milliseconds();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> encoders;
    for (unsigned i = 0; i < media::variant_encoder_count(media::target_format::avif); ++i)
      encoders.emplace_back([&] {
        for (std::size_t k = next++; k < inputs.size(); k = next++) {
          auto encoded = img::encode_avif(inputs[k], options);
          if (!encoded) {
            std::fprintf(stderr, "%s\n", encoded.error().c_str());
            failed = true;
          } else {
            outputs[k] = std::move(*encoded);
          }
        }
      });
  }
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpu = processor_milliseconds() - cpu_before;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (failed) return 1;
  std::uint64_t bytes = 0;
  double ssim_sum = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    bytes += outputs[k].size();
    ssim_sum += ssim_of_encoded(outputs[k], inputs[k]);
  }
  std::printf(
      "{\"codec\": \"%s\", \"ms\": %.0f, \"cpu_ms\": %.0f, \"rss_mb\": %.1f, \"bytes\": %llu, "
      "\"ssim\": %.5f, \"variants\": %zu}\n",
      argv[2], elapsed, cpu, static_cast<double>(usage.ru_maxrss) / 1024.0,
      static_cast<unsigned long long>(bytes), ssim_sum / static_cast<double>(inputs.size()),
      inputs.size());
  return 0;
}
