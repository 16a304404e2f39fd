#pragma once
// Decoded pixels in memory, rows top to bottom without padding. Samples are
// interleaved; 16-bit samples are stored in the machine's byte order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "support/large_blocks.hpp"

namespace quorvane::imaging {

enum class PixelLayout : std::uint8_t {
  grey8,
  grey_alpha8,
  rgb8,
  rgba8,
  grey16,
  grey_alpha16,
  rgb16,
  rgba16,
};

constexpr int channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::grey8:
    case PixelLayout::grey16:
      return 1;
    case PixelLayout::grey_alpha8:
    case PixelLayout::grey_alpha16:
      return 2;
    case PixelLayout::rgb8:
    case PixelLayout::rgb16:
      return 3;
    case PixelLayout::rgba8:
    case PixelLayout::rgba16:
      return 4;
  }
  return 0;
}

constexpr int bytes_per_sample(PixelLayout layout) {
  return layout >= PixelLayout::grey16 ? 2 : 1;
}

constexpr bool has_alpha(PixelLayout layout) {
  return channel_count(layout) == 2 || channel_count(layout) == 4;
}

// The two layouts that the encoders and the resampler take.
constexpr bool is_rgb8_or_rgba8(PixelLayout layout) {
  return layout == PixelLayout::rgb8 || layout == PixelLayout::rgba8;
}

// An allocator whose elements are left uninitialised when no value is given.
// Pixel buffers are written in full right after they are sized, so zeroing
// them first would be a wasted pass over tens of megabytes for a photo;
// resize(n, value) and assign still fill as usual. Large buffers ask for
// huge pages, as the kernel supplies them far faster.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  using std::allocator<T>::allocator;

  // Pixel buffers of a photo are tens of megabytes, written once in full.
  T* allocate(std::size_t count) {
    T* place = std::allocator<T>::allocate(count);
    prefer_huge_pages(place, count * sizeof(T));
    return place;
  }

  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};

using PixelBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::rgb8;
  PixelBuffer pixels;

  std::size_t row_bytes() const {
    return std::size_t{width} *
           static_cast<std::size_t>(channel_count(layout) * bytes_per_sample(layout));
  }
};

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

}  // namespace quorvane::imaging
