// Size-variant creation for one 12-megapixel photo, timed in-process.
//   media_variants_bench prepare OUT.jpg   writes the 4000 × 3000 source
//   media_variants_bench prepare OUT.jpg WIDTH HEIGHT QUALITY   a photo of that
//     size and JPEG quality (the bridge bench pastes one of tens of megabytes)
//   media_variants_bench prepare-large OUT.png   writes a 16000 × 16000 PNG
//     of little content (under a megabyte), row by row
//   media_variants_bench prepare-batch FOLDER COUNT   writes COUNT such photos,
//     each with its own grain and every second one mirrored
//   media_variants_bench run SOURCE webp|avif OUT_FOLDER
//   media_variants_bench run-batch FOLDER webp|avif OUT_FOLDER   every .jpg,
//     .png and .webp in FOLDER, as one batch (the way an article's images are made)
//   media_variants_bench trace SOURCE webp|avif OUT_FOLDER   as "run", then the
//     timeline: when each step of each original and variant ran, and on how
//     many threads (a variant's "queued" is its wait for a pool thread, its
//     "held" the wait of its converted input for room for its encoder)
//   media_variants_bench floor SOURCE webp|avif   the bare encodes of the
//     variants' inputs alone, made beforehand (SOURCE a photo or a folder)
// Each takes the pixel budget in MiB as a last, optional argument.
// "run" and "run-batch" print one JSON line: wall milliseconds, the processor
// time spent meanwhile (user and system, all threads), peak resident memory,
// and the most pixel bytes the batch held against its budget (with what
// AVIF's encoders hold of their own).

#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/transform.hpp"
#include "media/optimization_settings.hpp"
#include "media/variant_creator.hpp"
#include "media/variant_steps.hpp"
#include "support/large_blocks.hpp"

namespace img = quorvane::imaging;
namespace media = quorvane::media;

namespace {

struct PhotoShape {
  std::uint32_t width = 4000;
  std::uint32_t height = 3000;
  int quality = 90;
};

int prepare(const char* out_path, std::uint32_t seed = 1, bool mirrored = false,
            PhotoShape shape = {}) {
  const std::string fixture = std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/media/photo.png";
  std::ifstream in(fixture, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  auto photo = img::decode_image(bytes);
  if (!photo) return std::fprintf(stderr, "%s\n", photo.error().c_str()), 1;
  auto large = img::resize_lanczos3(*photo, shape.width, shape.height);
  if (!large) return std::fprintf(stderr, "%s\n", large.error().c_str()), 1;
  if (mirrored) {
    const std::size_t row = large->row_bytes();
    for (std::uint32_t y = 0; y < large->height; ++y)
      for (std::uint32_t x = 0; x < large->width / 2; ++x)
        std::swap_ranges(large->pixels.data() + y * row + x * 3,
                         large->pixels.data() + y * row + x * 3 + 3,
                         large->pixels.data() + y * row + (large->width - 1 - x) * 3);
  }
  // Fine grain, so that the encoders see detail like a camera's.
  for (auto& sample : large->pixels) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<std::uint8_t>(
        std::clamp(int{sample} + static_cast<int>(seed >> 29) - 4, 0, 255));
  }
  auto jpeg = img::encode_jpeg(*large, shape.quality);
  if (!jpeg) return std::fprintf(stderr, "%s\n", jpeg.error().c_str()), 1;
  std::ofstream(out_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()),
             static_cast<std::streamsize>(jpeg->size()));
  return 0;
}

// Streams the rows so that this process never holds the image; the figure of
// interest is what the variant creator needs for it.
int prepare_large(const char* out_path) {
  constexpr png_uint_32 side = 16000;
  std::FILE* file = std::fopen(out_path, "wb");
  if (!file) return std::perror(out_path), 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return std::fclose(file), 1;
  png_init_io(png, file);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t{side} * 3);
  for (png_uint_32 y = 0; y < side; ++y) {
    for (png_uint_32 x = 0; x < side; ++x) {
      row[x * 3] = static_cast<png_byte>(x / 64);
      row[x * 3 + 1] = static_cast<png_byte>(y / 64);
      row[x * 3 + 2] = 128;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 ? 0 : 1;
}

int prepare_batch(const char* folder, const char* count_text) {
  const int count = std::atoi(count_text);
  for (int i = 0; i < count; ++i) {
    const std::string path = std::string(folder) + "/photo" + std::to_string(i) + ".jpg";
    if (const int failed = prepare(path.c_str(), static_cast<std::uint32_t>(i + 1), i % 2 == 1))
      return failed;
  }
  return 0;
}

bool is_photo(const std::filesystem::path& path) {
  const auto extension = path.extension();
  return extension == ".jpg" || extension == ".png" || extension == ".webp";
}

// The originals of a batch: SOURCE itself, or every .jpg, .png and .webp in the
// folder SOURCE, by name.
std::vector<media::VariantRequest> requests_for(const std::filesystem::path& source) {
  std::vector<std::filesystem::path> originals;
  if (std::filesystem::is_directory(source)) {
    for (const auto& entry : std::filesystem::directory_iterator(source))
      if (is_photo(entry.path())) originals.push_back(entry.path());
    std::ranges::sort(originals);
  } else {
    originals.push_back(source);
  }
  std::vector<media::VariantRequest> requests;
  for (const auto& original : originals)
    requests.push_back({original, "bench_" + original.stem().string(), {4, 1, 2, 3}});
  return requests;
}

double milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// User and system time of all the process's threads so far.
double processor_milliseconds(const rusage& usage) {
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

const char* step_name(media::VariantStep step) {
  switch (step) {
    case media::VariantStep::queued:
      return "queued";
    case media::VariantStep::decode:
      return "decode";
    case media::VariantStep::resize:
      return "resize";
    case media::VariantStep::held:
      return "held";
    case media::VariantStep::encode:
      return "encode";
    case media::VariantStep::write:
      return "write";
  }
  return "?";
}

// One line per step, by start: original, size code (0: the original's own),
// step, threads, start and end in milliseconds from the batch's start.
void print_timeline(const media::VariantTimeline& timeline,
                    std::chrono::steady_clock::time_point start) {
  auto spans = timeline.spans();
  std::ranges::sort(spans, {}, &media::StepSpan::start);
  const auto since = [&](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - start).count();
  };
  std::printf("%-8s %-4s %-7s %7s %9s %9s %9s\n", "original", "size", "step", "threads", "start_ms",
              "end_ms", "took_ms");
  for (const auto& span : spans)
    std::printf("%-8zu %-4d %-7s %7u %9.1f %9.1f %9.1f\n", span.request, span.size_code,
                step_name(span.step), span.threads, since(span.start), since(span.end),
                since(span.end) - since(span.start));
}

int run(const char* source, const char* format, const char* out_folder, bool traced,
        std::optional<std::uint64_t> pixel_budget) {
  const std::int32_t format_code = std::strcmp(format, "avif") == 0 ? 6 : 1;
  const auto requests = requests_for(source);
  media::VariantTimeline timeline;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const auto batches =
      media::create_variant_sets(requests, out_folder, format_code, {}, &timeline, pixel_budget);
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::size_t variants = 0;
  for (const auto& batch : batches) {
    if (!batch) return std::fprintf(stderr, "%s\n", batch.error().c_str()), 1;
    for (const auto& variant : batch->variants)
      if (!variant) return std::fprintf(stderr, "%s\n", variant.error().c_str()), 1;
    variants += batch->variants.size();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"ms\": %.1f, \"cpu_ms\": %.0f, \"rss_mb\": %.1f, \"held_mb\": %.1f, \"variants\": "
      "%zu}\n",
      elapsed, processor_milliseconds(usage) - processor_milliseconds(before),
      static_cast<double>(usage.ru_maxrss) / 1024.0,
      static_cast<double>(timeline.most_held_pixels()) / (1024.0 * 1024.0), variants);
  if (traced) print_timeline(timeline, start);
  return 0;
}

// The encode floor: the bare encodes of the very inputs the pipeline encodes
// (each variant's scaled pixels, made beforehand and not timed), largest
// first on as many threads as the pipeline runs encoders, each as its variant
// is encoded (WebP on one thread; AVIF with the pipeline's options). What the
// pipeline spends beyond it is its own: decoding, scaling, converting,
// buffers and hand-offs.
int floor(const char* source, const char* format) {
  const std::int32_t format_code = std::strcmp(format, "avif") == 0 ? 6 : 1;
  std::vector<img::Image> inputs;
  for (const auto& request : requests_for(source)) {
    std::ifstream in(request.original, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto original = media::detail::decode_original(bytes);
    if (!original) return std::fprintf(stderr, "%s\n", original.error().c_str()), 1;
    for (const std::int32_t size_code : request.size_codes) {
      const auto plan = media::detail::plan_variant(*original, size_code, format_code, {});
      auto scaled = img::resize_lanczos3(*original, plan.pixels.width, plan.pixels.height,
                                         {.reducing_gap = media::detail::reducing_gap});
      if (!scaled) return std::fprintf(stderr, "%s\n", scaled.error().c_str()), 1;
      inputs.push_back(std::move(*scaled));
    }
  }
  std::ranges::stable_sort(inputs, std::ranges::greater{}, [](const img::Image& image) {
    return std::uint64_t{image.width} * image.height;
  });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto encode_all = [&] {
    for (std::size_t i = next++; i < inputs.size(); i = next++) {
      const auto encoded =
          format_code == 6
              ? img::encode_avif(inputs[i], media::detail::avif_options)
              : img::encode_webp(inputs[i], media::detail::webp_quality, img::WebpThreads::one);
      if (!encoded) failed = true;
    }
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> encoders;
    for (unsigned i = 0; i < media::variant_encoder_count(format_code); ++i)
      encoders.emplace_back(encode_all);
  }
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (failed) return std::fprintf(stderr, "an encode failed\n"), 1;
  std::printf("{\"ms\": %.1f, \"cpu_ms\": %.0f, \"variants\": %zu}\n", elapsed,
              processor_milliseconds(usage) - processor_milliseconds(before), inputs.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does.
  quorvane::return_large_blocks_when_freed();
  if (argc == 3 && std::strcmp(argv[1], "prepare") == 0) return prepare(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "prepare") == 0)
    return prepare(
        argv[2], 1, false,
        {static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
         static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)), std::atoi(argv[5])});
  if (argc == 3 && std::strcmp(argv[1], "prepare-large") == 0) return prepare_large(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "prepare-batch") == 0)
    return prepare_batch(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "floor") == 0) return floor(argv[2], argv[3]);
  const bool runs = argc == 5 || argc == 6;
  const std::optional<std::uint64_t> budget =
      argc == 6 ? std::optional(std::strtoull(argv[5], nullptr, 10) << 20) : std::nullopt;
  if (runs && (std::strcmp(argv[1], "run") == 0 || std::strcmp(argv[1], "run-batch") == 0))
    return run(argv[2], argv[3], argv[4], false, budget);
  if (runs && std::strcmp(argv[1], "trace") == 0)
    return run(argv[2], argv[3], argv[4], true, budget);
  std::fprintf(stderr,
               "usage: %s prepare OUT.jpg | prepare-large OUT.png | prepare-batch FOLDER COUNT |"
               " run SOURCE webp|avif OUT_FOLDER [BUDGET_MIB] | run-batch FOLDER webp|avif"
               " OUT_FOLDER [BUDGET_MIB] | trace SOURCE webp|avif OUT_FOLDER [BUDGET_MIB] |"
               " floor SOURCE webp|avif\n",
               argv[0]);
  return 2;
}
