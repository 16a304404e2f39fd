#pragma once
// Size variants of one original image: decoded once, scaled with Lanczos3 when
// its area is above the size's limit, encoded as WebP, JPEG or AVIF and written
// into the build media folder under the variant file name.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"
#include "support/result.hpp"

namespace quorvane::media {

struct VariantLimits {
  double large = 960000;
  double medium = 393216;
  double small = 86400;
};

struct CreatedVariant {
  std::uint64_t file_size = 0;  // the bytes written
  std::uint32_t size = 0;       // the size code asked for
  // The width scaled to, or the decoded width; a WebP or AVIF variant fitted
  // into 16383 pixels a side answers the width of its file.
  std::uint32_t width = 0;
  std::int32_t format = 0;  // the format code asked for
  // The height of the pixels written, so that pages can reserve the image's box.
  std::uint32_t height = 0;
};

// Whether an original of these dimensions is above the decode budget in the
// 8-bit RGBA the encoders take: its variants would cost gigabytes, so the
// original is served as it is.
bool too_large_for_variants(std::uint32_t width, std::uint32_t height);

// Whether the original at `path` gets no size variants and is published as it
// is: its content is GIF, SVG or AVIF, or its header says it is too large.
// Only the header is read; a file that cannot be read is not kept.
bool original_is_kept(const std::filesystem::path& path);

// Creates one variant, written beside its final name, flushed and renamed into
// place, and its folder flushed.
// Fails, leaving the folder untouched, with the file system's text, the decoder's text (GIF, SVG,
// AVIF and unknown content included), "WebP encoder creation failed: {reason}", or the JPEG or AVIF
// encoder's text. `variant_folder` must exist.
Result<CreatedVariant> create_image_variant(const std::filesystem::path& source_path,
                                            const std::filesystem::path& variant_folder,
                                            std::string_view name_base, std::int32_t size_code,
                                            std::int32_t format_code, VariantLimits limits);

struct VariantBatch {
  // Set when the original is GIF, SVG or AVIF, or too large to decode within
  // the decode budget (imaging::default_max_bytes as 8-bit RGBA): such
  // originals get no variants (a log line says so) and `variants` is empty.
  bool kept_as_original = false;
  std::string kept_reason;  // the log line's phrase, e.g. "is a GIF image"
  // One answer per requested size code, in the order asked.
  std::vector<Result<CreatedVariant>> variants;
};

// Creates the variants of `size_codes` for one original, decoding it once and
// encoding the variants in parallel. Fails as a whole only when the source
// cannot be read or decoded; each variant has its own answer otherwise.
Result<VariantBatch> create_image_variants(const std::filesystem::path& source_path,
                                           const std::filesystem::path& variant_folder,
                                           std::string_view name_base,
                                           const std::vector<std::int32_t>& size_codes,
                                           std::int32_t format_code, VariantLimits limits);

// One original and the sizes it needs, for a batch.
struct VariantRequest {
  std::filesystem::path original;
  std::string name_base;
  std::vector<std::int32_t> size_codes;
};

// What a batch spent where, for the benchmark's timeline: each step of each
// original and variant, with the thread count it ran on.
// `held` is a converted variant's wait for room in the budget beside the
// encodes that run.
enum class VariantStep : std::uint8_t { queued, decode, resize, held, encode, write };

struct StepSpan {
  std::size_t request = 0;
  std::int32_t size_code = 0;  // 0 for an original's own steps
  VariantStep step = VariantStep::queued;
  unsigned threads = 1;  // the step's threads, its own included
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
};

// Collects the spans of one batch; the pipeline's threads add to it at once.
// It also keeps the most bytes the batch held against its pixel budget.
class VariantTimeline {
 public:
  void add(const StepSpan& span);
  std::vector<StepSpan> spans() const;
  void note_held_pixels(std::uint64_t bytes);
  std::uint64_t most_held_pixels() const;

 private:
  mutable std::mutex mutex_;
  std::vector<StepSpan> spans_;
  std::uint64_t most_held_pixels_ = 0;
};

// What a batch's originals and variants hold decoded at once: each original's
// pixels (as 8-bit RGBA until decoded) until every variant of it has its
// encoder input, and each variant's input (its scaled and converted pixels)
// until it is written. A photo of 12 megapixels holds 68 MB until decoded, 56
// MB decoded and 20 MB once its variants have their inputs, so 128 MiB lets
// about five of its full-size WebP encodes run at once. An AVIF encoder's own
// memory counts too while it encodes (about 230 MiB for that photo's full size,
// 41 MiB for its large variant): the full-size AVIF encode of such a photo runs
// alone, its smaller variants together after.
//
// The WebP budget is 128 MiB for one encoder, 192 MiB for two to four, and
// from five on 128 MiB and 8 MiB more for each encoder beyond four, at most
// 192 MiB: on one core a larger budget would only hold more memory for the
// same time; on two to four it lets the next large original decode while the
// first one's full-size encode runs; beyond that more full-size encodes run at
// once, each with libwebp's own memory outside the budget. AVIF, at most four
// encoders each with a thread per core, takes 128 MiB up to four cores and
// 128 MiB more for each core beyond, at most 640 MiB: on eight cores two or
// three full-size encodes then run at once.
std::uint64_t variant_pixel_budget(std::int32_t format_code);

// How many variants a batch encodes at once: one per core the process may run
// on (its affinity, so `taskset` is honoured). AVIF takes at most 4, as its
// encoder brings threads of its own.
unsigned variant_encoder_count(std::int32_t format_code);

// Creates the variants of every request on a pool of variant_encoder_count
// threads. The calling thread reads the originals by decreasing pixel count
// (the longest chains first, so that none ends the batch late), whatever their
// order in `requests`, and holds back the next one until it fits: at most one
// per encoder and one more are held at once, together within `pixel_budget`
// (one alone may take more), and the pixel buffer of a finished one is reused.
// The pool decodes them, several at once, before it takes up variants, as each
// decode frees the longest step of all: an original's full-size encode. The
// full-size variants of all decoded originals run first, then the others of
// each original in turn, largest first. A variant converts its pixels for its
// encoder before it encodes, and an original's pixels are freed once every
// variant has converted. A step takes more threads (the resampler's bands,
// libwebp's second thread) only from cores that nothing else waits for, or,
// for a full-size variant, that only smaller ones wait for. An encoder whose
// own memory counts (AVIF's) starts once every variant of its original has
// converted, in the order the variants started in, and once its memory fits
// within the budget beside what is held or no other such encoder runs; its
// variant waits for that without a pool thread. One answer per request, in
// order, each as create_image_variants gives it. Once a request fails, as a
// whole or in one of its variants, the requests after it are not started (an
// original decoded beside the failing one starts nothing; one already made,
// being larger, has its variants dropped unwritten) and answer "Variant
// creation stopped after an earlier failure". `timeline`, when given, receives
// every step and the most bytes held; without `pixel_budget`,
// variant_pixel_budget(format_code) holds. `image_done`, when given, is called
// once for each request finished for good (its variants made, kept as it is,
// or failed; not one stopped behind an earlier failure), in request order
// (once every request before it is finished), from whichever thread finished
// the last of those, never twice at once.
// Each variant is flushed under a temporary name as it is made; once the batch
// is done they all take their names and the folder is flushed once, so that
// after a power cut each is whole or absent before any row names it. A variant
// whose file cannot take its name answers "Failed to write {path}: {reason}".
inline constexpr std::string_view variant_creation_stopped_text =
    "Variant creation stopped after an earlier failure";

std::vector<Result<VariantBatch>> create_variant_sets(
    std::span<const VariantRequest> requests, const std::filesystem::path& variant_folder,
    std::int32_t format_code, VariantLimits limits, VariantTimeline* timeline = nullptr,
    std::optional<std::uint64_t> pixel_budget = std::nullopt,
    std::function<void()> image_done = {});

// Whether the variants of an original with these bytes can be made: one kept
// as it is (GIF, SVG, AVIF, or too large for variants) passes; any other must
// decode to its last pixel. Fails with the decoder's text.
Status check_variant_source(std::span<const std::uint8_t> bytes);

}  // namespace quorvane::media
