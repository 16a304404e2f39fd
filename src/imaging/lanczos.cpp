// A separable Lanczos3 resampler. Taps are computed once per axis; output rows
// are split into bands, one per thread, and every output row is computed from
// the same inputs in the same order whichever band holds it, so the bytes do not
// depend on the thread count. The inner loops work on four floats at once (the
// channels of a pixel, or four samples of a row), each lane with the same
// multiplications and additions in the same order as one float at a time, so
// the vector code gives the same bytes. Each band keeps a small ring of horizontally
// filtered source rows instead of a whole intermediate image.

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/transform.hpp"
#include "support/usable_cores.hpp"

namespace quorvane::imaging {
namespace {

constexpr double lobes = 3.0;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= lobes) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return lobes * std::sin(pi_x) * std::sin(pi_x / lobes) / (pi_x * pi_x);
}

// For each output position: the first source index and `width` weights (zero
// where a position needs fewer).
struct AxisTaps {
  std::vector<int> first;
  std::vector<float> weights;
  int width = 0;

  const float* at(std::size_t output) const {
    return weights.data() + output * static_cast<std::size_t>(width);
  }
};

AxisTaps compute_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(out_size) / in_size;
  const double filter_scale = std::min(scale, 1.0);
  const double support = lobes / filter_scale;
  AxisTaps taps;
  taps.width =
      std::min<int>(static_cast<int>(std::ceil(support)) * 2 + 1, static_cast<int>(in_size));
  taps.first.resize(out_size);
  taps.weights.assign(std::size_t{out_size} * static_cast<std::size_t>(taps.width), 0.0f);
  const int last = static_cast<int>(in_size) - 1;
  std::vector<double> row;
  for (std::uint32_t out = 0; out < out_size; ++out) {
    const double centre = (out + 0.5) / scale - 0.5;
    const int low = static_cast<int>(std::ceil(centre - support));
    const int high = static_cast<int>(std::floor(centre + support));
    // Positions outside the image repeat the edge pixel, so their weight moves
    // onto it.
    int first = std::clamp(low, 0, last);
    first = std::min(first, static_cast<int>(in_size) - taps.width);
    row.assign(static_cast<std::size_t>(taps.width), 0.0);
    double sum = 0.0;
    for (int i = low; i <= high; ++i) {
      const double weight = lanczos3((i - centre) * filter_scale);
      const int source = std::clamp(i, 0, last);
      const int slot = std::clamp(source - first, 0, taps.width - 1);
      row[static_cast<std::size_t>(slot)] += weight;
      sum += weight;
    }
    taps.first[out] = first;
    float* weights = taps.weights.data() + std::size_t{out} * static_cast<std::size_t>(taps.width);
    for (int k = 0; k < taps.width; ++k)
      weights[k] = static_cast<float>(row[static_cast<std::size_t>(k)] / sum);
  }
  return taps;
}

// The whole-block factor of one axis for the reducing gap, or 1.
std::uint32_t block_factor(std::uint32_t in_size, std::uint32_t out_size, double gap) {
  if (gap <= 0) return 1;
  const double factor = static_cast<double>(in_size) / out_size;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(factor / gap)));
}

// Adds one source row into the block sums: colour weighted by alpha (so that
// transparent pixels lend none) when `alpha`, the alpha itself plain.
template <std::size_t channels, bool alpha>
void add_row(const std::uint8_t* pixel, std::uint32_t width, const std::uint32_t* block_of,
             std::uint64_t* sums) {
  for (std::uint32_t x = 0; x < width; ++x, pixel += channels) {
    std::uint64_t* sum = sums + std::size_t{block_of[x]} * channels;
    const std::uint32_t weight = alpha ? pixel[channels - 1] : 1;
    for (std::size_t c = 0; c + (alpha ? 1 : 0) < channels; ++c)
      sum[c] += std::uint64_t{pixel[c]} * weight;
    if constexpr (alpha) sum[channels - 1] += pixel[channels - 1];
  }
}

// Averages blocks of `block_x` × `block_y` pixels (fewer at the right and
// bottom edges); colour is weighted by alpha so transparent pixels lend none.
// A row at a time, so that the resampler reads the averaged image without
// one being held: the rows are the same whoever asks.
class BlockAverager {
 public:
  BlockAverager(const Image& in, std::uint32_t block_x, std::uint32_t block_y)
      : in_(in),
        block_y_(block_y),
        width_(blocks(in.width, block_x)),
        height_(blocks(in.height, block_y)),
        channels_(static_cast<std::size_t>(channel_count(in.layout))),
        alpha_(has_alpha(in.layout)),
        block_of_(in.width),
        columns_(width_, 0) {
    // The block of each source column, and how many columns each block has.
    for (std::uint32_t x = 0; x < in.width; ++x) {
      block_of_[x] = std::min(x / block_x, width_ - 1);
      ++columns_[block_of_[x]];
    }
    widest_ = *std::ranges::max_element(columns_);
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t row_bytes() const { return std::size_t{width_} * channels_; }

  // Writes averaged row `y` to `to`; `sums` is the caller's scratch.
  void row(std::uint32_t y, std::uint8_t* to, std::vector<std::uint64_t>& sums) const {
    const std::uint32_t first_row = y * block_y_;
    const std::uint32_t end_row =
        y + 1 == height_ ? in_.height : std::min(in_.height, first_row + block_y_);
    // Without alpha every block is a plain sum, whatever the order of its
    // additions: the rows are added column by column first, sixteen samples
    // at a time, then each block's columns, which gives the same sums.
    const std::uint64_t most_pixels = std::uint64_t{widest_} * (end_row - first_row);
    if (!alpha_ && most_pixels < (std::uint64_t{1} << 23))
      return plain_row(first_row, end_row, to, sums);
    sums.assign(std::size_t{width_} * channels_, 0);
    for (std::uint32_t row = first_row; row < end_row; ++row) {
      const std::uint8_t* pixels = in_.pixels.data() + std::size_t{row} * in_.row_bytes();
      if (alpha_)
        add_row<4, true>(pixels, in_.width, block_of_.data(), sums.data());
      else
        add_row<3, false>(pixels, in_.width, block_of_.data(), sums.data());
    }
    const std::uint64_t rows = end_row - first_row;
    for (std::uint32_t x = 0; x < width_; ++x, to += channels_) {
      const std::uint64_t* sum = sums.data() + std::size_t{x} * channels_;
      const std::uint64_t count = columns_[x] * rows;
      const std::uint64_t divisor = alpha_ ? sum[channels_ - 1] : count;
      for (std::size_t c = 0; c + (alpha_ ? 1 : 0) < channels_; ++c)
        to[c] = divisor == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + divisor / 2) / divisor);
      if (alpha_)
        to[channels_ - 1] = static_cast<std::uint8_t>((sum[channels_ - 1] + count / 2) / count);
    }
  }

  // RGB: the sums fit 32 bits, as a block has fewer than 2^23 pixels.
  void plain_row(std::uint32_t first_row, std::uint32_t end_row, std::uint8_t* to,
                 std::vector<std::uint64_t>& scratch) const {
    const std::size_t samples = in_.row_bytes();
    // The column sums, as 32-bit lanes in the caller's 64-bit scratch.
    scratch.assign((samples + 1) / 2 + 2, 0);
    auto* columns = reinterpret_cast<std::uint32_t*>(scratch.data());
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t row = first_row; row < end_row; ++row) {
      const std::uint8_t* in = in_.pixels.data() + std::size_t{row} * samples;
      std::size_t i = 0;
      for (; i + 16 <= samples; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        auto* sum = reinterpret_cast<__m128i*>(columns + i);
        _mm_storeu_si128(sum, _mm_add_epi32(_mm_loadu_si128(sum), _mm_unpacklo_epi16(low, zero)));
        _mm_storeu_si128(sum + 1,
                         _mm_add_epi32(_mm_loadu_si128(sum + 1), _mm_unpackhi_epi16(low, zero)));
        _mm_storeu_si128(sum + 2,
                         _mm_add_epi32(_mm_loadu_si128(sum + 2), _mm_unpacklo_epi16(high, zero)));
        _mm_storeu_si128(sum + 3,
                         _mm_add_epi32(_mm_loadu_si128(sum + 3), _mm_unpackhi_epi16(high, zero)));
      }
      for (; i < samples; ++i) columns[i] += in[i];
    }
    const std::uint32_t rows = end_row - first_row;
    const std::uint32_t* column = columns;
    for (std::uint32_t x = 0; x < width_; ++x, to += 3) {
      std::uint32_t red = 0, green = 0, blue = 0;
      for (std::uint32_t k = 0; k < columns_[x]; ++k, column += 3) {
        red += column[0];
        green += column[1];
        blue += column[2];
      }
      const std::uint32_t count = std::max(columns_[x] * rows, 1u);
      to[0] = static_cast<std::uint8_t>((red + count / 2) / count);
      to[1] = static_cast<std::uint8_t>((green + count / 2) / count);
      to[2] = static_cast<std::uint8_t>((blue + count / 2) / count);
    }
  }

  Image whole() const {
    Image out{width_, height_, in_.layout, {}};
    out.pixels.resize(out.row_bytes() * out.height);
    std::vector<std::uint64_t> sums;
    for (std::uint32_t y = 0; y < height_; ++y)
      row(y, out.pixels.data() + std::size_t{y} * out.row_bytes(), sums);
    return out;
  }

 private:
  static std::uint32_t blocks(std::uint32_t size, std::uint32_t block) {
    return std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(static_cast<double>(size) / block)));
  }

  const Image& in_;
  std::uint32_t block_y_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t channels_;
  bool alpha_;
  std::vector<std::uint32_t> block_of_;
  std::vector<std::uint32_t> columns_;
  std::uint32_t widest_ = 0;  // the most columns a block has
};

class BandResampler {
 public:
  // Reads `in`, or the rows `averager` makes of it when given.
  BandResampler(const Image& in, const BlockAverager* averager, Dimensions out,
                const AxisTaps& horizontal, const AxisTaps& vertical)
      : in_(in),
        averager_(averager),
        out_{out.width, out.height, in.layout, {}},
        horizontal_(horizontal),
        vertical_(vertical),
        channels_(channel_count(in.layout)),
        alpha_(has_alpha(in.layout)),
        ring_rows_(static_cast<std::size_t>(vertical.width)),
        ring_(ring_rows_ * row_floats()),
        ring_source_(ring_rows_, -1),
        // One float more than the row: the last RGB pixel is read as four.
        premultiplied_(std::size_t{averager ? averager->width() : in.width} *
                           static_cast<std::size_t>(channels_) +
                       1),
        accumulated_(row_floats()) {
    if (averager_) averaged_row_.resize(averager_->row_bytes());
  }

  // Writes rows [first_row, end_row) one after another from `to`.
  void run(std::uint32_t first_row, std::uint32_t end_row, std::uint8_t* to) {
    for (std::uint32_t y = first_row; y < end_row; ++y, to += out_.row_bytes()) write_row(y, to);
  }

 private:
  std::size_t row_floats() const {
    return std::size_t{out_.width} * static_cast<std::size_t>(channels_);
  }

  const float* filtered_row(int source) {
    const std::size_t slot = static_cast<std::size_t>(source) % ring_rows_;
    float* row = ring_.data() + slot * row_floats();
    if (ring_source_[slot] != source) {
      filter_horizontally(source, row);
      ring_source_[slot] = source;
    }
    return row;
  }

  void filter_horizontally(int source, float* out) {
    const std::uint8_t* in = in_.pixels.data() + static_cast<std::size_t>(source) * in_.row_bytes();
    if (averager_) {
      averager_->row(static_cast<std::uint32_t>(source), averaged_row_.data(), block_sums_);
      in = averaged_row_.data();
    }
    const std::size_t samples = premultiplied_.size() - 1;
    if (alpha_) {
      for (std::size_t i = 0; i < samples; i += 4) {
        const float alpha = in[i + 3] * (1.0f / 255.0f);
        for (int c = 0; c < 3; ++c)
          premultiplied_[i + static_cast<std::size_t>(c)] =
              in[i + static_cast<std::size_t>(c)] * alpha;
        premultiplied_[i + 3] = in[i + 3];
      }
    } else {
      // Sixteen samples at a time: the same floats, exactly, as one by one.
      std::size_t i = 0;
      const __m128i zero = _mm_setzero_si128();
      for (; i + 16 <= samples; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        float* to = premultiplied_.data() + i;
        _mm_storeu_ps(to, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
        _mm_storeu_ps(to + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
        _mm_storeu_ps(to + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
        _mm_storeu_ps(to + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
      }
      for (; i < samples; ++i) premultiplied_[i] = in[i];
    }
    if (channels_ == 4) {
      convolve_row<4>(out);
    } else {
      convolve_row<3>(out);
    }
  }

  // One pixel's channels in the lanes of one vector (the fourth lane of an
  // RGB pixel carries the next pixel's red, and is dropped).
  // Two pixels at a time, each in its own vector with its own sums in the
  // same order as alone; a pixel's fourth lane may be stored past its
  // channels (where the next pixel's store lands after it), but for the
  // row's last pixel.
  template <std::size_t channels>
  void convolve_row(float* out) const {
    const std::uint32_t width = out_.width;
    const int taps = horizontal_.width;
    const auto pixel_at = [&](std::uint32_t x) {
      return premultiplied_.data() + static_cast<std::size_t>(horizontal_.first[x]) * channels;
    };
    std::uint32_t x = 0;
    for (; x + 2 < width; x += 2) {
      const float* weights = horizontal_.at(x);
      const float* next_weights = weights + taps;
      const float* pixel = pixel_at(x);
      const float* next_pixel = pixel_at(x + 1);
      __m128 sums = _mm_setzero_ps();
      __m128 next_sums = _mm_setzero_ps();
      for (int k = 0; k < taps; ++k, pixel += channels, next_pixel += channels) {
        sums = _mm_add_ps(sums, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(pixel)));
        next_sums = _mm_add_ps(next_sums,
                               _mm_mul_ps(_mm_set1_ps(next_weights[k]), _mm_loadu_ps(next_pixel)));
      }
      _mm_storeu_ps(out + std::size_t{x} * channels, sums);
      _mm_storeu_ps(out + std::size_t{x + 1} * channels, next_sums);
    }
    for (; x < width; ++x) {
      const float* weights = horizontal_.at(x);
      const float* pixel = pixel_at(x);
      __m128 sums = _mm_setzero_ps();
      for (int k = 0; k < taps; ++k, pixel += channels)
        sums = _mm_add_ps(sums, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(pixel)));
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, sums);
      for (std::size_t c = 0; c < channels; ++c) out[std::size_t{x} * channels + c] = lanes[c];
    }
  }

  static void accumulate(float* sums, const float* row, float weight, std::size_t count) {
    const __m128 weights = _mm_set1_ps(weight);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
      _mm_storeu_ps(sums + i,
                    _mm_add_ps(_mm_loadu_ps(sums + i), _mm_mul_ps(weights, _mm_loadu_ps(row + i))));
    for (; i < count; ++i) sums[i] += weight * row[i];
  }

  static std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
  }

  void write_row(std::uint32_t y, std::uint8_t* out) {
    std::ranges::fill(accumulated_, 0.0f);
    const float* weights = vertical_.at(y);
    for (int k = 0; k < vertical_.width; ++k) {
      if (weights[k] == 0.0f) continue;
      const float* row = filtered_row(vertical_.first[y] + k);
      accumulate(accumulated_.data(), row, weights[k], accumulated_.size());
    }
    if (!alpha_) {
      for (std::size_t i = 0; i < accumulated_.size(); ++i) out[i] = to_byte(accumulated_[i]);
      return;
    }
    for (std::size_t i = 0; i < accumulated_.size(); i += 4) {
      const std::uint8_t alpha = to_byte(accumulated_[i + 3]);
      out[i + 3] = alpha;
      const float unpremultiply =
          alpha == 0 ? 0.0f : 255.0f / std::clamp(accumulated_[i + 3], 1.0f, 255.0f);
      for (std::size_t c = 0; c < 3; ++c) out[i + c] = to_byte(accumulated_[i + c] * unpremultiply);
    }
  }

  const Image& in_;
  const BlockAverager* averager_;
  std::vector<std::uint8_t> averaged_row_;
  std::vector<std::uint64_t> block_sums_;
  Image out_;  // its size and layout; the rows go where run() is told
  const AxisTaps& horizontal_;
  const AxisTaps& vertical_;
  int channels_;
  bool alpha_;
  std::size_t ring_rows_;
  std::vector<float> ring_;
  std::vector<int> ring_source_;
  std::vector<float> premultiplied_;
  std::vector<float> accumulated_;
};

unsigned band_count(unsigned requested, std::uint32_t rows) {
  unsigned threads = requested ? requested : usable_cores();
  // A band needs enough rows to repay its share of recomputed edge rows.
  constexpr std::uint32_t min_rows_per_band = 16;
  return std::clamp<unsigned>(rows / min_rows_per_band, 1u, threads);
}

}  // namespace

Dimensions fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                      std::uint32_t max_height) {
  const double scale =
      std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
  auto side = [&](std::uint32_t length) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * scale)));
  };
  return {side(width), side(height)};
}

namespace {

// The resampling of `original` to `width` × `height`, checked and planned; the
// rows are made by bands.
class Resampling {
 public:
  static Result<Resampling> plan(const Image& original, std::uint32_t width,
                                 std::uint32_t height, ResampleOptions options) {
    if (!is_rgb8_or_rgba8(original.layout))
      return fail("Resampling needs 8-bit RGB or RGBA pixels");
    if (width == 0 || height == 0 || original.width == 0 || original.height == 0)
      return fail("Resampling needs a size of at least 1 × 1");
    return Resampling(original, width, height, options);
  }

  Resampling(Resampling&&) = default;

  bool is_copy() const { return width_ == original_.width && height_ == original_.height; }
  // Whether block averaging alone gives the size.
  bool is_block_average() const {
    return averager_ && width_ == averager_->width() && height_ == averager_->height();
  }
  const BlockAverager& averager() const { return *averager_; }

  void prepare_taps() {
    horizontal_ = compute_taps(averager_ ? averager_->width() : original_.width, width_);
    vertical_ = compute_taps(averager_ ? averager_->height() : original_.height, height_);
  }

  BandResampler band() const {
    return BandResampler(original_, averager_ ? &*averager_ : nullptr, {width_, height_},
                         horizontal_, vertical_);
  }

  // The first row of `band` of `bands`, on an even row when `even`.
  std::uint32_t band_start(unsigned band, unsigned bands, bool even) const {
    const auto first = static_cast<std::uint32_t>(std::uint64_t{height_} * band / bands);
    return even && band < bands ? first & ~1u : first;
  }

  // Runs `run_band(band)` for every band, the first on this thread.
  template <class RunBand>
  static void each_band(unsigned bands, RunBand run_band) {
    std::vector<std::jthread> workers;
    for (unsigned band = 1; band < bands; ++band) workers.emplace_back(run_band, band);
    run_band(0);
  }

 private:
  Resampling(const Image& original, std::uint32_t width, std::uint32_t height,
             ResampleOptions options)
      : original_(original), width_(width), height_(height) {
    const std::uint32_t block_x = block_factor(original.width, width, options.reducing_gap);
    const std::uint32_t block_y = block_factor(original.height, height, options.reducing_gap);
    if (!is_copy() && (block_x > 1 || block_y > 1))
      averager_.emplace(original, block_x, block_y);
  }

  const Image& original_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::optional<BlockAverager> averager_;
  AxisTaps horizontal_;
  AxisTaps vertical_;
};

}  // namespace

Result<Image> resize_lanczos3(const Image& original, std::uint32_t width, std::uint32_t height,
                              ResampleOptions options) {
  QV_TRY_ASSIGN(Resampling resampling, Resampling::plan(original, width, height, options));
  if (resampling.is_copy()) return original;
  if (resampling.is_block_average()) return resampling.averager().whole();
  resampling.prepare_taps();
  Image out{width, height, original.layout, {}};
  out.pixels.resize(out.row_bytes() * height);
  const unsigned bands = band_count(options.threads, height);
  Resampling::each_band(bands, [&](unsigned band) {
    const std::uint32_t first = resampling.band_start(band, bands, false);
    resampling.band().run(first, resampling.band_start(band + 1, bands, false),
                          out.pixels.data() + std::size_t{first} * out.row_bytes());
  });
  return out;
}

Status resize_lanczos3_rows(const Image& original, std::uint32_t width, std::uint32_t height,
                            ResampleOptions options, std::uint32_t rows_at_once,
                            const RowSink& sink) {
  QV_TRY_ASSIGN(Resampling resampling, Resampling::plan(original, width, height, options));
  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(
                                                          channel_count(original.layout));
  rows_at_once = std::max(2u, rows_at_once & ~1u);
  if (resampling.is_copy()) {
    for (std::uint32_t y = 0; y < height; y += rows_at_once)
      QV_TRY(sink(y, std::min(rows_at_once, height - y), original.pixels.data() + y * row_bytes));
    return {};
  }
  if (resampling.is_block_average()) {
    std::vector<std::uint8_t> rows(row_bytes * rows_at_once);
    std::vector<std::uint64_t> sums;
    for (std::uint32_t y = 0; y < height; y += rows_at_once) {
      const std::uint32_t count = std::min(rows_at_once, height - y);
      for (std::uint32_t row = 0; row < count; ++row)
        resampling.averager().row(y + row, rows.data() + row * row_bytes, sums);
      QV_TRY(sink(y, count, rows.data()));
    }
    return {};
  }
  resampling.prepare_taps();
  const unsigned bands = band_count(options.threads, height);
  std::vector<Status> answers(bands);
  Resampling::each_band(bands, [&](unsigned band) {
    const std::uint32_t end = resampling.band_start(band + 1, bands, true);
    BandResampler resampler = resampling.band();
    std::vector<std::uint8_t> rows(row_bytes * rows_at_once);
    for (std::uint32_t y = resampling.band_start(band, bands, true); y < end; y += rows_at_once) {
      const std::uint32_t count = std::min(rows_at_once, end - y);
      resampler.run(y, y + count, rows.data());
      if (auto given = sink(y, count, rows.data()); !given) {
        answers[band] = std::move(given);
        return;
      }
    }
  });
  for (Status& answer : answers) QV_TRY(std::move(answer));
  return {};
}

}  // namespace quorvane::imaging
