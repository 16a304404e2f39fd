// What libwebp itself holds while it encodes one photo at its own size, beyond
// the converted picture the pipeline counts against its pixel budget.
//   webp_encoder_memory PHOTO      (one process a photo: a freed peak stays)
// The photo is decoded and converted as the pipeline does (untimed), its
// pixels freed, then the process's peak resident memory is reset
// (/proc/self/clear_refs) and one encode at the pipeline's quality runs on
// libwebp's two threads. Prints one JSON line: the photo's megapixels, the
// peak's rise during the encode and that rise per pixel.

#include <cstdio>
#include <fstream>
#include <string>

#include "imaging/encode.hpp"
#include "media/variant_steps.hpp"

namespace img = quorvane::imaging;
namespace media = quorvane::media;

namespace {

// A field of /proc/self/status, in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

int measure(const char* path) {
  auto bytes = media::detail::read_source(path);
  if (!bytes) return std::fprintf(stderr, "%s: %s\n", path, bytes.error().c_str()), 1;
  auto image = media::detail::decode_original(*bytes, {});
  if (!image) return std::fprintf(stderr, "%s: %s\n", path, image.error().c_str()), 1;
  auto picture = img::import_webp_picture(*image);
  if (!picture) return std::fprintf(stderr, "%s: %s\n", path, picture.error().c_str()), 1;
  const double pixels = double(image->width) * image->height;
  *image = {};
  *bytes = {};
  const long before = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
  const auto encoded =
      img::encode_webp(*picture, media::detail::webp_quality, img::WebpThreads::two);
  if (!encoded) return std::fprintf(stderr, "%s: %s\n", path, encoded.error().c_str()), 1;
  const double rise = double(status_kib("VmHWM:") - before) * 1024;
  std::printf("{\"photo\": \"%s\", \"mp\": %.1f, \"encoder_mb\": %.1f, \"bytes_per_pixel\": %.2f}\n",
              path, pixels / 1e6, rise / 1e6, rise / pixels);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: %s PHOTO\n", argv[0]), 2;
  return measure(argv[1]);
}
